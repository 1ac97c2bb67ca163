/*
 * Starts the XML library once and converts text between std::string and the library's XMLCh
 * strings, handing the library's buffers back to its own release function.
 */
#include "ipc/xmlsupport.h"

#include <clocale>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include "ipc/exception.h"

namespace ipc {

void initXml() {
    static bool done = false;
    if (done) return;
    std::setlocale(LC_ALL, "");
    xercesc::XMLPlatformUtils::Initialize("en_US");
    // Set only after Initialize returns, so a call that throws leaves the next one to try again.
    done = true;
}

void XmlRelease::operator()(XMLCh* text) const {
    xercesc::XMLString::release(&text);
}

XmlString transcode(const std::string& text) {
    XmlString result(xercesc::XMLString::transcode(text.c_str()));
    if (!result) throw Exception("Response: text cannot be converted to the XML form");
    return result;
}

std::string transcode(const XMLCh* text) {
    if (text == nullptr) return std::string();
    char* converted = xercesc::XMLString::transcode(text);
    if (converted == nullptr) throw Exception("Response: text cannot be converted from the XML form");
    std::string result(converted);
    xercesc::XMLString::release(&converted);
    return result;
}

}  // namespace ipc
