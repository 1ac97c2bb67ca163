// The dynamically typed value that every message carries: one of nine kinds
// or the empty value. Arrays and structs nest values to any depth. Values
// are plain data: copying one copies the whole tree, nothing is shared.
#ifndef LYR_IPC_VALUE_H
#define LYR_IPC_VALUE_H

#include <map>
#include <string>
#include <vector>

#include "ipc/binary.h"
#include "ipc/exception.h"

namespace ipc {

class Value;
using Array = std::vector<Value>;
using Struct = std::map<std::string, Value>;

// The tag of each held type and the type name used in error texts. The
// names are fixed here so that peers see the same text whatever compiler
// built this side.
template <class T> struct ValueTraits;
template <> struct ValueTraits<bool> { enum { tag = 1 }; static const char* name() { return "b"; } };
template <> struct ValueTraits<int> { enum { tag = 2 }; static const char* name() { return "i"; } };
template <> struct ValueTraits<long> { enum { tag = 3 }; static const char* name() { return "l"; } };
template <> struct ValueTraits<long long> { enum { tag = 4 }; static const char* name() { return "x"; } };
template <> struct ValueTraits<double> { enum { tag = 5 }; static const char* name() { return "d"; } };
template <> struct ValueTraits<Binary> { enum { tag = 6 }; static const char* name() { return "N3ipc6BinaryE"; } };
template <> struct ValueTraits<std::string> { enum { tag = 7 }; static const char* name() { return "Ss"; } };
template <> struct ValueTraits<Array> {
    enum { tag = 8 };
    static const char* name() { return "St6vectorIN3ipc5ValueESaIS1_EE"; }
};
template <> struct ValueTraits<Struct> {
    enum { tag = 9 };
    static const char* name() { return "St3mapISsN3ipc5ValueESt4lessISsESaISt4pairIKSsS1_EEE"; }
};

class Value {
public:
    enum Type {
        TYPE_EMPTY = 0,
        TYPE_BOOL = 1,
        TYPE_INT = 2,
        TYPE_LONG = 3,  // the platform's long; carries time_t
        TYPE_LONGLONG = 4,
        TYPE_DOUBLE = 5,
        TYPE_BINARY = 6,
        TYPE_STRING = 7,
        TYPE_ARRAY = 8,
        TYPE_STRUCT = 9,
    };

    // The plain implementation is the empty value.
    class Impl {
    public:
        virtual int type() const { return TYPE_EMPTY; }
        virtual Impl* clone() const { return new Impl(); }
        virtual ~Impl() {}
    };

    template <class T> class ImplType : public Impl {
    public:
        explicit ImplType(const T& v) : value(v) {}
        int type() const override { return ValueTraits<T>::tag; }
        Impl* clone() const override { return new ImplType<T>(value); }
        T value;
    };

    Value();
    Value(bool v);
    Value(int v);
    Value(long v);
    Value(long long v);
    Value(double v);
    Value(const Binary& v);
    Value(const std::string& v);
    // A string, not a bool: without it a literal would pick the bool form.
    Value(const char* v);
    Value(const Array& v);
    Value(const Struct& v);

    Value(const Value& other);
    // Moving leaves the source empty; it never allocates, so containers of
    // values grow without copying their trees.
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    void swap(Value& other) noexcept;

    int type() const { return m_Impl->type(); }

    // Access to the held T; no conversion of any kind.
    template <class T> T& as() { return held<T>()->value; }
    template <class T> const T& as() const { return held<T>()->value; }

    // Elements of an array or members of a struct.
    int size() const;
    Value& at(int pos);
    const Value& at(int pos) const;
    const Value& member(const std::string& name) const;
    // The member becomes a copy of the value, replacing one of that name.
    void insert(const std::string& name, const Value& value);
    void insert(const std::string& name, Value&& value);
    void append(const Value& value);
    void append(Value&& value);

private:
    template <class T> ImplType<T>* held() const {
        if (m_Impl->type() != ValueTraits<T>::tag)
            throw Exception(std::string("Bad typecast into ") + ValueTraits<T>::name());
        return static_cast<ImplType<T>*>(m_Impl);
    }
    void checkPosition(int pos) const;
    static Impl* sharedEmpty();
    void release() noexcept;

    // Never null. Empty values may share one data-less implementation that
    // is never deleted.
    Impl* m_Impl;
};

}  // namespace ipc

#endif
