// Reads the XML text of a message back into a Response. Plain texts (as
// this library writes them) are read directly; any other text goes through
// the XML library's SAX parser. Both build the message with the same
// builder, and the direct reader takes only texts that the XML library
// reads to the same elements, so the result does not depend on the path.
//
// The text comes from any local client, so the parser refuses any document
// type declaration (and with it every DTD and entity of its own), caps entity
// expansion and limits how deeply values nest.
#ifndef LYR_IPC_XMLREADER_H
#define LYR_IPC_XMLREADER_H

#include <string>

#include <xercesc/sax/DocumentHandler.hpp>
#include <xercesc/sax/ErrorHandler.hpp>

#include "ipc/messagebuilder.h"

class Response;

namespace ipc {

// Parses the text into target: values are appended after those it holds,
// name, error and kind are replaced. Throws ipc::Exception for texts that
// are not messages, boost::bad_lexical_cast for numbers that do not convert
// and boost::bad_get for an "item" outside a container; the target keeps
// what was filled before the failure.
void parseMessage(const std::string& xml, Response& target);
// The same for a text held elsewhere (size bytes at text).
void parseMessage(const char* text, size_t size, Response& target);

// The same, always through the XML library's parser.
void parseMessageWithXerces(const std::string& xml, Response& target);
void parseMessageWithXerces(const char* text, size_t size, Response& target);

// Most elements open at once, the root included. Deeper texts are refused
// before values nest deep enough to exhaust the stack of whoever copies or
// destroys them, and before the parser's own element stack grows with the
// text (unknown elements nest too).
const size_t kMaxElementDepth = 512;

// Entities a message may expand; messages need none, but the cap stops
// nested definitions long before they fill memory.
const size_t kMaxEntityExpansions = 1000;

}  // namespace ipc

// The XML library's SAX handler: hands each element to the message builder.
class RespParserXerces : public xercesc::DocumentHandler, public xercesc::ErrorHandler {
public:
    explicit RespParserXerces(Response& target);
    ~RespParserXerces() override;

    void characters(const XMLCh* const chars, const XMLSize_t length) override;
    void endDocument() override {}
    void endElement(const XMLCh* const name) override;
    void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
    void processingInstruction(const XMLCh* const, const XMLCh* const) override {}
    void resetDocument() override {}
    void setDocumentLocator(const xercesc::Locator* const) override {}
    void startDocument() override {}
    void startElement(const XMLCh* const name, xercesc::AttributeList& attrs) override;

    void warning(const xercesc::SAXParseException&) override {}
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;
    void resetErrors() override {}

private:
    ipc::MessageBuilder m_Builder;
};

#endif
