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

const char* kindWord(int kind) {
    switch (kind) {
    case Response::KIND_REQUEST: return "request";
    case Response::KIND_ANSWER: return "answer";
    default: return "event";
    }
}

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

void writeXml(std::string& out, const Response& message, int kind) {
    initXml();
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"Core");
    std::unique_ptr<DOMDocument, DocumentRelease> doc(impl->createDocument());
    DOMElement* root = doc->createElement(u"ipc");
    setAttribute(root, u"error", message.error);
    setAttribute(root, u"name", message.name);
    setAttribute(root, u"type", kindWord(kind));
    doc->appendChild(root);
    appendValues(message.values, root, doc.get());

    std::unique_ptr<DOMLSSerializer, SerializerRelease> writer(impl->createLSSerializer());
    // The writer refuses characters that XML 1.0 cannot carry (control
    // characters other than tab, line feed and carriage return) by
    // returning nothing.
    XmlString text(writer->writeToString(doc.get()));
    if (!text) throw Exception("Response: a text of the message cannot be written as XML");
    out = transcode(text.get());
}

}  // namespace ipc
