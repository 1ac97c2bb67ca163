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

#include "ipc/response.h"
#include "ipc/plainreader.h"
#include "ipc/xmlsupport.h"

using namespace xercesc;

namespace {

bool same(const XMLCh* a, const XMLCh* b) {
    return XMLString::equals(a, b);
}

ipc::ElementKind kindOf(const XMLCh* name) {
    static const struct {
        const XMLCh* name;
        ipc::ElementKind kind;
    } kinds[] = {
        {u"ipc", ipc::ELEMENT_IPC},       {u"bool", ipc::ELEMENT_BOOL},     {u"int", ipc::ELEMENT_INT},
        {u"int64", ipc::ELEMENT_INT64},   {u"timet", ipc::ELEMENT_TIMET},   {u"double", ipc::ELEMENT_DOUBLE},
        {u"string", ipc::ELEMENT_STRING}, {u"binary", ipc::ELEMENT_BINARY}, {u"array", ipc::ELEMENT_ARRAY},
        {u"struct", ipc::ELEMENT_STRUCT}, {u"item", ipc::ELEMENT_ITEM},
    };
    for (const auto& entry : kinds)
        if (same(name, entry.name)) return entry.kind;
    return ipc::ELEMENT_OTHER;
}

class XercesTag : public ipc::OpenTag {
public:
    XercesTag(const XMLCh* name, AttributeList& attrs) : m_Name(name), m_Attrs(attrs) {}
    ipc::ElementKind kind() const override { return kindOf(m_Name); }
    std::string nameText() const override { return ipc::transcode(m_Name); }
    std::string attribute(const char* name) const override {
        for (XMLSize_t i = 0; i < m_Attrs.getLength(); ++i)
            if (matches(m_Attrs.getName(i), name)) return ipc::transcode(m_Attrs.getValue(i));
        ipc::throwMissingAttribute(name);
    }

private:
    // The attribute names asked for are ASCII.
    static bool matches(const XMLCh* wide, const char* name) {
        for (; *name != 0; ++wide, ++name)
            if (*wide != static_cast<XMLCh>(*name)) return false;
        return *wide == 0;
    }

    const XMLCh* m_Name;
    AttributeList& m_Attrs;
};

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

RespParserXerces::RespParserXerces(Response& target) : m_Builder(target) {}

RespParserXerces::~RespParserXerces() {}

void RespParserXerces::startElement(const XMLCh* const name, AttributeList& attrs) {
    m_Builder.startElement(XercesTag(name, attrs));
}

void RespParserXerces::endElement(const XMLCh* const name) {
    m_Builder.endElement(kindOf(name));
}

void RespParserXerces::characters(const XMLCh* const chars, const XMLSize_t length) {
    if (!m_Builder.wantsText()) return;
    // Only ASCII characters can be part of base64 text; the decoder skips
    // the bytes of every other character anyway.
    for (XMLSize_t i = 0; i < length; ++i)
        if (chars[i] < 0x80) m_Builder.text(static_cast<char>(chars[i]));
}

void RespParserXerces::error(const SAXParseException& e) {
    throw ipc::Exception(ipc::transcode(e.getMessage()));
}

void RespParserXerces::fatalError(const SAXParseException& e) {
    throw ipc::Exception(ipc::transcode(e.getMessage()));
}

namespace ipc {

void parseMessage(const std::string& xml, Response& target) {
    parseMessage(xml.data(), xml.size(), target);
}

void parseMessage(const char* text, size_t size, Response& target) {
    initXml();
    if (parsePlainMessage(text, size, target)) return;
    parseMessageWithXerces(text, size, target);
}

void parseMessageWithXerces(const std::string& xml, Response& target) {
    parseMessageWithXerces(xml.data(), xml.size(), target);
}

void parseMessageWithXerces(const char* text, size_t size, Response& target) {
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

    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), size, "fakeid");
    try {
        parser.parse(source);
    } catch (const OutOfMemoryException&) {
        throw Exception("Response: Bad string to parse (out of memory)");
    } catch (const XMLException& e) {
        throw Exception(transcode(e.getMessage()));
    }
}

}  // namespace ipc
