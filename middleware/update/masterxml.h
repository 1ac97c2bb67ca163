// The release date of the anti-virus bases, from the UpdateDate attribute
// of the first element of the bases folder's master.xml.
#ifndef LYR_MIDDLEWARE_MASTERXML_H
#define LYR_MIDDLEWARE_MASTERXML_H

#include <ctime>
#include <string>
#include <xercesc/sax/DocumentHandler.hpp>
#include <xercesc/sax/ErrorHandler.hpp>

// The date as local standard time, 0 when anything is wrong. Never throws.
// No DTD and no external entity is ever read.
time_t loadMasterXml(const std::string& path);

class MasterXmlParserXerces : public xercesc::DocumentHandler, public xercesc::ErrorHandler {
public:
    explicit MasterXmlParserXerces(time_t& result) : m_Result(&result) {}

    void characters(const XMLCh* const, const XMLSize_t) override {}
    void endDocument() override {}
    void endElement(const XMLCh* const) override {}
    void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
    void processingInstruction(const XMLCh* const, const XMLCh* const) override {}
    void resetDocument() override {}
    void setDocumentLocator(const xercesc::Locator* const) override {}
    void startDocument() override {}
    // Reads the date of the first element and ends the parse.
    void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;
    void warning(const xercesc::SAXParseException&) override {}
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;
    void resetErrors() override {}

private:
    time_t* m_Result;
};

#endif
