// Writes messages as XML documents. Texts of printable ASCII, tab, line
// feed and carriage return are written directly, byte for byte as the XML
// library's DOM writer writes them; other texts go through the DOM writer.
#ifndef LYR_IPC_XMLWRITER_H
#define LYR_IPC_XMLWRITER_H

#include <string>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "ipc/value.h"

class Response;

namespace ipc {

// Replaces out with the whole document of the message, written with the
// given kind. On failure out keeps its contents.
void writeXml(std::string& out, const Response& message, int kind);

// Appends the document when every text of the message is plain (printable
// ASCII, tab, line feed, carriage return) and returns true; otherwise
// returns false with out untouched.
bool appendPlainXml(std::string& out, const Response& message, int kind);

// The same document, always through the DOM writer.
void writeDomXml(std::string& out, const Response& message, int kind);

// Each value of the list, in order, as a child element of parent.
void appendValues(const std::vector<Value>& values, xercesc::DOMElement* parent, xercesc::DOMDocument* doc);

// One value as a child element of parent; the empty value writes nothing.
void writeValue(const Value& value, xercesc::DOMElement* parent, xercesc::DOMDocument* doc);

}  // namespace ipc

#endif
