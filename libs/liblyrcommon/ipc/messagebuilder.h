// Builds a Response from the elements of a message's XML text as they open
// and close. Both readers of the text (the XML library's parser and the
// direct reader of plain texts) drive the same builder, so a text means the
// same message whichever reads it.
#ifndef LYR_IPC_MESSAGEBUILDER_H
#define LYR_IPC_MESSAGEBUILDER_H

#include <memory>
#include <string>
#include <vector>

#include <boost/variant.hpp>

#include "ipc/value.h"

class Response;

namespace ipc {

// Every element name of a message; any other name is ELEMENT_OTHER.
enum ElementKind {
    ELEMENT_IPC,
    ELEMENT_BOOL,
    ELEMENT_INT,
    ELEMENT_INT64,
    ELEMENT_TIMET,
    ELEMENT_DOUBLE,
    ELEMENT_STRING,
    ELEMENT_BINARY,
    ELEMENT_ARRAY,
    ELEMENT_STRUCT,
    ELEMENT_ITEM,
    ELEMENT_OTHER,
};

// The kind of an element name given as 8-bit text.
ElementKind elementKind(const char* name, size_t length);

// Whether the n bytes at a and b are the same. Written out: for the few
// bytes of a name the library's vector routine costs more than it saves,
// the more so where the program runs emulated.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Whether the text is the literal word.
template <size_t N>
bool isWord(const std::string& text, const char (&word)[N]) {
    return text.size() == N - 1 && sameBytes(text.data(), word, N - 1);
}

// An opening tag as the builder reads it.
class OpenTag {
public:
    virtual ElementKind kind() const = 0;
    // The name as text, for the error about a wrong root.
    virtual std::string nameText() const = 0;
    // The value of the first attribute of that name; throws the reader's
    // "no 'NAME' attribute" exception when there is none.
    virtual std::string attribute(const char* name) const = 0;

protected:
    ~OpenTag() = default;
};

// Throws the exception of a missing attribute.
[[noreturn]] void throwMissingAttribute(const char* name);

class MessageBuilder {
public:
    // An open "item" of a struct: the member name and the struct.
    struct Item {
        std::string name;
        Value* target;
    };

    explicit MessageBuilder(Response& target);
    ~MessageBuilder();

    void startElement(const OpenTag& tag);
    void endElement(ElementKind kind);
    // Text inside a "binary" element goes to its decoder; other text means nothing.
    bool wantsText() const { return m_Builder != nullptr; }
    void text(char c) { m_Builder->put(c); }

private:
    using Entry = boost::variant<Value*, Item>;

    void startRoot(const OpenTag& tag);
    // Adds the value to the innermost open container (or to the message) and
    // returns where it now lives.
    Value* insert(Value&& value);

    Response* m_Target;
    bool m_RootSeen;
    size_t m_Depth;  // elements open
    std::vector<Entry> m_Stack;
    std::vector<char> m_Bytes;
    std::unique_ptr<Binary::Builder> m_Builder;
};

}  // namespace ipc

#endif
