// Reads the XML text of a message back into a Response, as a SAX handler
// that builds the values while elements open and close.
//
// The text comes from any local client, so the parser refuses any document
// type declaration (and with it every DTD and entity of its own), caps entity
// expansion and limits how deeply values nest.
#ifndef LYR_IPC_XMLREADER_H
#define LYR_IPC_XMLREADER_H

#include <memory>
#include <string>
#include <vector>

#include <boost/variant.hpp>
#include <xercesc/sax/DocumentHandler.hpp>
#include <xercesc/sax/ErrorHandler.hpp>

#include "ipc/value.h"

class Response;

namespace ipc {

// Parses the text into target: values are appended after those it holds,
// name, error and kind are replaced. Throws ipc::Exception for texts that
// are not messages, boost::bad_lexical_cast for numbers that do not convert
// and boost::bad_get for an "item" outside a container; the target keeps
// what was filled before the failure.
void parseMessage(const std::string& xml, Response& target);

// Most elements open at once, the root included. Deeper texts are refused
// before values nest deep enough to exhaust the stack of whoever copies or
// destroys them, and before the parser's own element stack grows with the
// text (unknown elements nest too).
const size_t kMaxElementDepth = 512;

// Entities a message may expand; messages need none, but the cap stops
// nested definitions long before they fill memory.
const size_t kMaxEntityExpansions = 1000;

}  // namespace ipc

class RespParserXerces : public xercesc::DocumentHandler, public xercesc::ErrorHandler {
public:
    // An open "item" of a struct: the member name and the struct.
    struct Item {
        std::string name;
        ipc::Value* target;
    };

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
    using Entry = boost::variant<ipc::Value*, Item>;

    void startRoot(const XMLCh* name, xercesc::AttributeList& attrs);
    // Adds the value to the innermost open container (or to the message) and
    // returns where it now lives.
    ipc::Value* insert(ipc::Value&& value);

    Response* m_Target;
    bool m_RootSeen;
    size_t m_Depth;  // elements open
    std::vector<Entry> m_Stack;
    std::vector<char> m_Bytes;
    std::unique_ptr<ipc::Binary::Builder> m_Builder;
};

#endif
