#include "ipc/xmlreader.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "ipc/numbers.h"
#include "ipc/response.h"
#include "ipc/xmlsupport.h"

using namespace xercesc;
using ipc::Value;

namespace {

bool same(const XMLCh* a, const XMLCh* b) {
    return XMLString::equals(a, b);
}

std::string attribute(AttributeList& attrs, const XMLCh* name, const char* nameText) {
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i)
        if (same(attrs.getName(i), name)) return ipc::transcode(attrs.getValue(i));
    throw ipc::Exception(std::string("Response: Bad string to parse (no '") + nameText + "' attribute)");
}

std::string valueAttribute(AttributeList& attrs) {
    return attribute(attrs, u"value", "value");
}

// Every external entity and DTD reads as an empty text: a message never
// needs one, and following it would let a client make the daemon read
// local files or reach the network.
class NoExternalEntities : public EntityResolver {
public:
    InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override {
        static const XMLByte nothing[1] = {0};
        return new MemBufInputSource(nothing, 0, systemId ? systemId : u"none");
    }
};

// A message never carries a document type declaration. Refusing it as soon
// as it starts keeps internal entities out as well: one entity referenced a
// few hundred times in a frame of a megabyte would expand to hundreds of
// megabytes within the expansion count.
class MessageSaxParser : public SAXParser {
public:
    // The scanner tells a document type handler of the declaration; the
    // parser does not install itself as one.
    MessageSaxParser() { const_cast<XMLScanner&>(getScanner()).setDocTypeHandler(this); }
    void doctypeDecl(const DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                     const bool) override {
        throw ipc::Exception("Response: Bad string to parse (document type declarations are not accepted)");
    }
};

}  // namespace

RespParserXerces::RespParserXerces(Response& target) : m_Target(&target), m_RootSeen(false), m_Depth(0) {}

RespParserXerces::~RespParserXerces() {}

void RespParserXerces::startRoot(const XMLCh* name, AttributeList& attrs) {
    if (!same(name, u"ipc"))
        throw ipc::Exception("Response: Bad string to parse (wrong start tag '" + ipc::transcode(name) + "')");
    m_RootSeen = true;
    m_Target->name = attribute(attrs, u"name", "name");
    m_Target->error = attribute(attrs, u"error", "error");
    const std::string type = attribute(attrs, u"type", "type");
    if (type == "event") m_Target->setKind(Response::KIND_EVENT);
    else if (type == "answer") m_Target->setKind(Response::KIND_ANSWER);
    else if (type == "request") m_Target->setKind(Response::KIND_REQUEST);
    else throw ipc::Exception("Invalid type of Response: " + type);
}

Value* RespParserXerces::insert(Value&& value) {
    if (m_Stack.empty()) {
        m_Target->values.push_back(std::move(value));
        return &m_Target->values.back();
    }
    Entry& top = m_Stack.back();
    if (Item* item = boost::get<Item>(&top)) {
        item->target->insert(item->name, std::move(value));
        return &item->target->as<ipc::Struct>().find(item->name)->second;
    }
    Value* target = boost::get<Value*>(top);
    target->append(std::move(value));
    return &target->as<ipc::Array>().back();
}

void RespParserXerces::startElement(const XMLCh* const name, AttributeList& attrs) {
    if (m_Builder) throw ipc::Exception("no any subelements in binary allowed");
    if (m_Depth == ipc::kMaxElementDepth)
        throw ipc::Exception("Response: Bad string to parse (elements nested too deeply)");
    ++m_Depth;
    if (!m_RootSeen) {
        startRoot(name, attrs);
        return;
    }
    if (same(name, u"bool")) {
        const std::string text = valueAttribute(attrs);
        insert(Value(!text.empty() && text[0] == '1'));
    } else if (same(name, u"int")) {
        insert(Value(ipc::parseInt(valueAttribute(attrs))));
    } else if (same(name, u"int64")) {
        insert(Value(ipc::parseLongLong(valueAttribute(attrs))));
    } else if (same(name, u"timet")) {
        insert(Value(ipc::parseLong(valueAttribute(attrs))));
    } else if (same(name, u"double")) {
        insert(Value(ipc::parseDouble(valueAttribute(attrs))));
    } else if (same(name, u"string")) {
        insert(Value(valueAttribute(attrs)));
    } else if (same(name, u"binary")) {
        m_Bytes.clear();
        m_Builder.reset(ipc::Binary::Builder::create(m_Bytes));
    } else if (same(name, u"array")) {
        m_Stack.push_back(insert(Value(ipc::Array())));
    } else if (same(name, u"struct")) {
        m_Stack.push_back(insert(Value(ipc::Struct())));
    } else if (same(name, u"item")) {
        const std::string member = attribute(attrs, u"name", "name");
        if (m_Stack.empty()) throw boost::bad_get();
        Value* container = boost::get<Value*>(m_Stack.back());
        m_Stack.push_back(Item{member, container});
    }
}

void RespParserXerces::endElement(const XMLCh* const name) {
    if (m_Depth > 0) --m_Depth;
    if (same(name, u"struct") || same(name, u"array") || same(name, u"item")) {
        if (!m_Stack.empty()) m_Stack.pop_back();
    } else if (same(name, u"binary") && m_Builder) {
        m_Builder->finish();
        m_Builder.reset();
        ipc::Binary binary;
        binary.data.swap(m_Bytes);
        insert(Value(binary));
    }
}

void RespParserXerces::characters(const XMLCh* const chars, const XMLSize_t length) {
    if (!m_Builder) return;
    // Only ASCII characters can be part of base64 text; the decoder skips
    // the bytes of every other character anyway.
    for (XMLSize_t i = 0; i < length; ++i)
        if (chars[i] < 0x80) m_Builder->put(static_cast<char>(chars[i]));
}

void RespParserXerces::error(const SAXParseException& e) {
    throw ipc::Exception(ipc::transcode(e.getMessage()));
}

void RespParserXerces::fatalError(const SAXParseException& e) {
    throw ipc::Exception(ipc::transcode(e.getMessage()));
}

namespace ipc {

void parseMessage(const std::string& xml, Response& target) {
    initXml();
    RespParserXerces handler(target);
    NoExternalEntities noEntities;
    SecurityManager limits;
    limits.setEntityExpansionLimit(kMaxEntityExpansions);

    MessageSaxParser parser;
    parser.setDocumentHandler(&handler);
    parser.setErrorHandler(&handler);
    parser.setEntityResolver(&noEntities);
    parser.setLoadExternalDTD(false);
    parser.setSecurityManager(&limits);

    MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.c_str()), xml.size(), "fakeid");
    try {
        parser.parse(source);
    } catch (const OutOfMemoryException&) {
        throw Exception("Response: Bad string to parse (out of memory)");
    } catch (const XMLException& e) {
        throw Exception(transcode(e.getMessage()));
    }
}

}  // namespace ipc
