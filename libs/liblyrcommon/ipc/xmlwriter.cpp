/*
 * Turns a message into an XML document by one of two routes that have to give the same bytes.
 * writeXml first tries appendPlainXml, which checks the texts of the message and then builds the
 * document by string appends; if a text is not plain, writeDomXml builds a DOM tree through
 * writeValue and has the library serialise it. Both routes share elementName, scalarText and
 * kindWordOf, but the layout of values is laid down twice, so a change to it belongs in writeValue
 * and appendPlainValue alike.
 */
#include "ipc/xmlwriter.h"

#include <memory>

#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/dom/DOMText.hpp>

#include "ipc/numbers.h"
#include "ipc/response.h"
#include "ipc/xmlsupport.h"

using namespace xercesc;

namespace ipc {

namespace {

struct Word {
    const char* text;
    size_t size;
};

// N counts the literal's terminator, so word("request") has N = 8 and size 7.
template <size_t N>
Word word(const char (&text)[N]) {
    return {text, N - 1};
}

Word kindWordOf(int kind) {
    switch (kind) {
    case Response::KIND_REQUEST: return word("request");
    case Response::KIND_ANSWER: return word("answer");
    default: return word("event");
    }
}

const char* kindWord(int kind) {
    return kindWordOf(kind).text;
}

// Null means that the value has no element, and both writers then write nothing for it.
// appendPlainValue copies these names into eight bytes, so a new name may have at most seven ASCII
// characters.
const XMLCh* elementName(int type) {
    switch (type) {
    case Value::TYPE_BOOL: return u"bool";
    case Value::TYPE_INT: return u"int";
    case Value::TYPE_LONG: return u"timet";
    case Value::TYPE_LONGLONG: return u"int64";
    case Value::TYPE_DOUBLE: return u"double";
    case Value::TYPE_BINARY: return u"binary";
    case Value::TYPE_STRING: return u"string";
    case Value::TYPE_ARRAY: return u"array";
    case Value::TYPE_STRUCT: return u"struct";
    default: return nullptr;
    }
}

// The text of a scalar's "value" attribute.
std::string scalarText(const Value& value) {
    // The default branch reads a string, so callers must have dealt with binary, array and struct
    // values before coming here.
    switch (value.type()) {
    case Value::TYPE_BOOL: return value.as<bool>() ? "1" : "0";
    case Value::TYPE_INT: return std::to_string(value.as<int>());
    case Value::TYPE_LONG: return std::to_string(value.as<long>());
    case Value::TYPE_LONGLONG: return std::to_string(value.as<long long>());
    case Value::TYPE_DOUBLE: return formatDouble(value.as<double>());
    default: return value.as<std::string>();
    }
}

void setAttribute(DOMElement* element, const XMLCh* name, const std::string& value) {
    element->setAttribute(name, transcode(value).get());
}

struct DocumentRelease {
    void operator()(DOMDocument* doc) const { doc->release(); }
};
struct SerializerRelease {
    void operator()(DOMLSSerializer* writer) const { writer->release(); }
};

}  // namespace

// Fills the element first and attaches it to parent last, calling itself for array items and
// struct members. A struct whose member a is the int 1 becomes a struct element, in it an item
// with the name "a", and in that an int with the value "1".
void writeValue(const Value& value, DOMElement* parent, DOMDocument* doc) {
    const int type = value.type();
    const XMLCh* name = elementName(type);
    if (name == nullptr) return;
    DOMElement* element = doc->createElement(name);
    switch (type) {
    case Value::TYPE_BINARY: {
        std::string text;
        base64Encode(value.as<Binary>().data, text);
        element->appendChild(doc->createTextNode(transcode(text).get()));
        break;
    }
    case Value::TYPE_ARRAY:
        for (const Value& item : value.as<Array>()) writeValue(item, element, doc);
        break;
    case Value::TYPE_STRUCT:
        for (const auto& member : value.as<Struct>()) {
            DOMElement* item = doc->createElement(u"item");
            setAttribute(item, u"name", member.first);
            // An empty member adds no child here, but its item is still appended below, so the
            // name stays in the document.
            writeValue(member.second, item, doc);
            element->appendChild(item);
        }
        break;
    default:
        setAttribute(element, u"value", scalarText(value));
        break;
    }
    parent->appendChild(element);
}

void appendValues(const std::vector<Value>& values, DOMElement* parent, DOMDocument* doc) {
    for (const Value& value : values) writeValue(value, parent, doc);
}

namespace {

// The direct writer covers texts of printable ASCII, tab, line feed and
// carriage return: for them the DOM writer's output is known byte for byte
// (its declaration, attributes in the order set, "&amp;", "&lt;",
// "&quot;", "&#x9;", "&#xA;", "&#xD;" in attribute values, empty elements
// closed with "/>"). Any other byte (NUL, control characters, bytes the
// locale's code page converts) leaves the message to the DOM writer.
bool isPlainByte(unsigned char c) {
    return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r';
}

bool isPlainText(const std::string& text) {
    for (unsigned char c : text)
        if (!isPlainByte(c)) return false;
    return true;
}

// Checks the value to its full depth: member names count as well as strings, and one text that is
// not plain turns the whole message away. Empty texts, arrays and structs pass.
bool isPlainValue(const Value& value) {
    switch (value.type()) {
    case Value::TYPE_STRING: return isPlainText(value.as<std::string>());
    case Value::TYPE_ARRAY:
        for (const Value& item : value.as<Array>())
            if (!isPlainValue(item)) return false;
        return true;
    case Value::TYPE_STRUCT:
        for (const auto& member : value.as<Struct>())
            if (!isPlainText(member.first) || !isPlainValue(member.second)) return false;
        return true;
    default: return true;  // numbers and base64 text are ASCII
    }
}

// Appends ' name="value"' with the value escaped; the name is a literal.
template <size_t N>
void appendAttribute(std::string& out, const char (&name)[N], const char* value, size_t size) {
    // For the name "type", N is 5: the space goes to head[0], the letters to head[1] up to
    // head[4], '=' to head[5] and the quote to head[6], which makes N + 2 = 7 characters.
    char head[N + 2];
    head[0] = ' ';
    for (size_t i = 0; i + 1 < N; ++i) head[i + 1] = name[i];
    head[N] = '=';
    head[N + 1] = '"';
    out.append(head, N + 2);
    // start marks the first character not yet copied, so a run without special characters is
    // appended in one piece. For a<b the '<' at i = 1 appends "a" and its escape and sets start to
    // 2; the append after the loop adds "b".
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        const char* escaped;
        size_t length;
        switch (value[i]) {
        case '&': escaped = "&amp;"; length = 5; break;
        case '<': escaped = "&lt;"; length = 4; break;
        case '"': escaped = "&quot;"; length = 6; break;
        case '\t': escaped = "&#x9;"; length = 5; break;
        case '\n': escaped = "&#xA;"; length = 5; break;
        case '\r': escaped = "&#xD;"; length = 5; break;
        default: continue;
        }
        out.append(value + start, i - start);
        out.append(escaped, length);
        start = i + 1;
    }
    out.append(value + start, size - start);
    out += '"';
}

template <size_t N>
void appendAttribute(std::string& out, const char (&name)[N], const std::string& value) {
    appendAttribute(out, name, value.data(), value.size());
}

void appendPlainValue(std::string& out, const Value& value) {
    const int type = value.type();
    const XMLCh* wide = elementName(type);
    if (wide == nullptr) return;
    char name[8];
    size_t length = 0;
    while (wide[length] != 0) {
        name[length] = static_cast<char>(wide[length]);
        ++length;
    }
    name[length] = 0;
    out += '<';
    out += name;
    switch (type) {
    case Value::TYPE_BINARY:
        // The start tag is closed even when there are no bytes, because the DOM route appends a
        // text node in that case too. base64Encode is handed the document itself, so it has to
        // append and not replace.
        out += '>';
        base64Encode(value.as<Binary>().data, out);
        break;
    case Value::TYPE_ARRAY: {
        const Array& items = value.as<Array>();
        // The start tag stays open until an item that writes something turns up, so an array that
        // is empty or holds only empty values ends in "/>", as an element without children does in
        // the DOM route.
        bool open = false;
        for (const Value& item : items) {
            if (item.type() == Value::TYPE_EMPTY) continue;
            if (!open) out += '>';
            open = true;
            appendPlainValue(out, item);
        }
        if (!open) {
            out += "/>";
            return;
        }
        break;
    }
    case Value::TYPE_STRUCT: {
        const Struct& members = value.as<Struct>();
        if (members.empty()) {
            out += "/>";
            return;
        }
        out += '>';
        for (const auto& member : members) {
            out += "<item";
            appendAttribute(out, "name", member.first);
            if (member.second.type() == Value::TYPE_EMPTY) {
                out += "/>";
                continue;
            }
            out += '>';
            appendPlainValue(out, member.second);
            out += "</item>";
        }
        break;
    }
    default:
        appendAttribute(out, "value", scalarText(value));
        out += "/>";
        return;
    }
    out += "</";
    out += name;
    out += '>';
}

}  // namespace

bool appendPlainXml(std::string& out, const Response& message, int kind) {
    initXml();
    // The checks come before the first append, which is what leaves out untouched when the answer
    // is false.
    if (!isPlainText(message.error) || !isPlainText(message.name)) return false;
    for (const Value& value : message.values)
        if (!isPlainValue(value)) return false;
    // The declaration names UTF-16 although 8-bit characters are appended: the DOM route
    // serialises to a UTF-16 string and converts that to 8-bit text afterwards, declaration
    // included.
    static const char head[] = "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?><ipc";
    out.append(head, sizeof(head) - 1);
    appendAttribute(out, "error", message.error);
    appendAttribute(out, "name", message.name);
    const Word type = kindWordOf(kind);
    appendAttribute(out, "type", type.text, type.size);
    bool open = false;
    for (const Value& value : message.values) {
        if (value.type() == Value::TYPE_EMPTY) continue;
        if (!open) out += '>';
        open = true;
        appendPlainValue(out, value);
    }
    out += open ? "</ipc>" : "/>";
    return true;
}

void writeXml(std::string& out, const Response& message, int kind) {
    initXml();
    // The document is built aside and swapped in when complete, so an exception on the way leaves
    // out as it was.
    std::string plain;
    plain.reserve(128);
    if (appendPlainXml(plain, message, kind)) {
        out.swap(plain);
        return;
    }
    writeDomXml(out, message, kind);
}

void writeDomXml(std::string& out, const Response& message, int kind) {
    initXml();
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"Core");
    std::unique_ptr<DOMDocument, DocumentRelease> doc(impl->createDocument());
    DOMElement* root = doc->createElement(u"ipc");
    setAttribute(root, u"error", message.error);
    setAttribute(root, u"name", message.name);
    setAttribute(root, u"type", kindWord(kind));
    doc->appendChild(root);
    appendValues(message.values, root, doc.get());

    // Declared after doc, so the writer is released before the document it reads.
    std::unique_ptr<DOMLSSerializer, SerializerRelease> writer(impl->createLSSerializer());
    // The writer refuses characters that XML 1.0 cannot carry (control
    // characters other than tab, line feed and carriage return) by
    // returning nothing.
    XmlString text(writer->writeToString(doc.get()));
    if (!text) throw Exception("Response: a text of the message cannot be written as XML");
    out = transcode(text.get());
}

}  // namespace ipc
