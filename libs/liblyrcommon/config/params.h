// The in-memory form of a configuration: a tree of owned texts, arrays and
// nested sections. Numbers and the like stay texts until a getter converts them.
#ifndef LYR_CONFIG_PARAMS_H
#define LYR_CONFIG_PARAMS_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VXPARAM {

// Failure of a tree operation; see the codes below.
struct Error {
    enum Code : int32_t {
        BAD_KIND = 0,        // the value to copy is of no known kind
        BAD_INDEX = 1,       // index not below the array's size
        NO_ENTRY = 2,        // no entry of that name
        ENTRY_EXISTS = 3,    // an entry of that name already exists
    };
    explicit Error(int32_t c) : code(c) {}
    int32_t code;
};

class Value {
public:
    enum Kind : int32_t { STRING = 0, ARRAY = 2, PARAMS = 3 };

    virtual ~Value() = default;
    // A deep copy owned by the caller.
    virtual Value* clone() const = 0;
    int32_t type() const { return m_Type; }

protected:
    explicit Value(int32_t kind) : m_Type(kind) {}
    Value(const Value&) = default;
    Value& operator=(const Value&) { return *this; }  // the kind never changes

private:
    int32_t m_Type;
};

class StringValue : public Value {
public:
    StringValue() : Value(STRING) {}
    explicit StringValue(const char* text) : Value(STRING), m_Text(text ? text : "") {}
    explicit StringValue(const std::string& text) : Value(STRING), m_Text(text) {}
    StringValue(const StringValue& other) = default;
    StringValue& operator=(const StringValue& other) = default;
    StringValue& operator=(const char* text) {
        set(text);
        return *this;
    }

    Value* clone() const override { return new StringValue(*this); }
    const char* get() const { return m_Text.c_str(); }
    const std::string& text() const { return m_Text; }
    void set(const char* text) { m_Text = text ? text : ""; }

private:
    std::string m_Text;
};

class Params;

class ArrayValue : public Value {
public:
    ArrayValue() : Value(ARRAY) {}
    ArrayValue(const ArrayValue& other);
    ArrayValue& operator=(const ArrayValue& other);
    ~ArrayValue() override = default;

    Value* clone() const override { return new ArrayValue(*this); }
    unsigned size() const { return unsigned(m_Items.size()); }
    // The entry at the index; null for a slot that resize added and nothing filled.
    Value* at(unsigned index);
    const Value* at(unsigned index) const;
    void append(const Value& value);
    void setAt(unsigned index, const Value& value);
    void resize(unsigned count);

private:
    std::vector<std::unique_ptr<Value>> m_Items;
};

class Params {
public:
    Params() = default;
    Params(const Params& other);
    Params& operator=(const Params& other);
    virtual ~Params() = default;

    Value* get(const std::string& name, bool mustExist);
    const Value* get(const std::string& name, bool mustExist) const;
    bool has(const std::string& name) const { return m_Entries.count(name) != 0; }
    // Stores a copy under a new name; an existing entry is never replaced.
    void set(const std::string& name, const Value& value, bool failIfExists);
    void remove(const std::string& name, bool mustExist);
    // Appends every name, in ascending byte order, to the list.
    void keys(std::vector<std::string>& names) const;
    // Lays the source over this section: later values win, nested sections merge
    // name by name. The source must not be this section or lie inside it.
    void merge(const Params& source);

    bool empty() const { return m_Entries.empty(); }
    size_t size() const { return m_Entries.size(); }

private:
    // std::string compares like memcmp, so names sort byte-wise.
    std::map<std::string, std::unique_ptr<Value>> m_Entries;
};

class ParamsValue : public Value {
public:
    ParamsValue() : Value(PARAMS) {}
    explicit ParamsValue(const Params& params) : Value(PARAMS), m_Params(params) {}
    ParamsValue(const ParamsValue& other) = default;
    ParamsValue& operator=(const ParamsValue& other) = default;

    Value* clone() const override { return new ParamsValue(*this); }
    Params& params() { return m_Params; }
    const Params& params() const { return m_Params; }

private:
    Params m_Params;
};

// A heap copy of the value made by its kind; Error BAD_KIND for any other kind.
std::unique_ptr<Value> copyByKind(const Value& value);

}  // namespace VXPARAM

#endif
