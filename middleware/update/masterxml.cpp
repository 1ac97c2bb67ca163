/*
 * Loads a file into memory, cuts its text in half and runs a SAX parse that goes no further than
 * the first start tag. The handler ends that parse by throwing, on success as well as on failure,
 * so exceptions carry no answer here. The answer is the caller's time_t, which the handler holds
 * by pointer: it starts as 0 and is written just before the successful throw.
 */
#include "masterxml.h"

#include <fstream>
#include <stdexcept>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include "ipc/xmlsupport.h"
#include "middlewareconfig.h"

using namespace xercesc;

namespace {

// Internal entities are still expanded, and nested definitions could multiply a short text
// enormously without this limit.
const unsigned MAX_ENTITY_EXPANSIONS = 1000;

// Every external DTD or entity reads as empty text: the bases' date never
// needs one, and a crafted master.xml must not make root read other files.
class EmptyExternals : public EntityResolver {
public:
    InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override {
        static const XMLByte nothing[1] = {0};
        // The parser takes ownership of the returned source, while the empty buffer is static and
        // so outlives it.
        return new MemBufInputSource(nothing, 0, systemId ? systemId : u"none");
    }
};

// One field of the date: a single leading '0' is dropped before conversion.
int dateField(const std::string& value, size_t from, size_t count) {
    std::string text = value.substr(from, count);
    if (!text.empty() && text[0] == '0') text.erase(0, 1);
    return lexicalInt(text);
}

}  // namespace

void MasterXmlParserXerces::startElement(const XMLCh* const, AttributeList& attributes) {
    for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
        if (ipc::transcode(attributes.getName(i)) != "UpdateDate") continue;
        const std::string value = ipc::transcode(attributes.getValue(i));
        struct tm when = {};
        // The fields sit at fixed places: "15092008 1230" gives day 15, month 9 - 1 = 8, year 2008
        // - 1900 = 108, hour 12 and minute 30. Position 8 is skipped unchecked, and text after
        // position 12 is ignored. A value that ends before a field starts makes substr() throw.
        when.tm_mday = dateField(value, 0, 2);
        when.tm_mon = dateField(value, 2, 2) - 1;
        when.tm_year = dateField(value, 4, 4) - 1900;
        when.tm_hour = dateField(value, 9, 2);
        when.tm_min = dateField(value, 11, 2);
        when.tm_isdst = 0;
        *m_Result = ::mktime(&when);
        throw std::runtime_error("successfully parsed");
    }
    throw std::runtime_error("Response: Bad string to parse (no 'UpdateDate' attribute)");
}

void MasterXmlParserXerces::error(const SAXParseException& e) {
    throw std::runtime_error(ipc::transcode(e.getMessage()));
}

void MasterXmlParserXerces::fatalError(const SAXParseException& e) {
    throw std::runtime_error(ipc::transcode(e.getMessage()));
}

time_t loadMasterXml(const std::string& path) {
    time_t result = 0;
    try {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("Failed to open master.xml");
        std::string text, line;
        for (bool first = true; std::getline(in, line); first = false) {
            if (!first) text += "\n";
            text += line;
        }
        // The first element's start tag is all that is needed.
        text.resize(text.size() / 2);

        // Xerces must be initialised before any of its objects, the parser included, is created.
        ipc::initXml();
        MasterXmlParserXerces handler(result);
        EmptyExternals externals;
        SecurityManager limits;
        limits.setEntityExpansionLimit(MAX_ENTITY_EXPANSIONS);
        SAXParser parser;
        parser.setValidationScheme(SAXParser::Val_Never);
        parser.setDoNamespaces(false);
        parser.setLoadExternalDTD(false);
        // Without this the parser could fall back to opening the system id itself.
        parser.setDisableDefaultEntityResolution(true);
        parser.setEntityResolver(&externals);
        parser.setSecurityManager(&limits);
        parser.setDocumentHandler(&handler);
        parser.setErrorHandler(&handler);
        // The source refers to the bytes of text without copying them, so text must stay unchanged
        // until the parse ends.
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "fakeid");
        parser.parse(source);
    } catch (...) {
    }
    return result;
}
