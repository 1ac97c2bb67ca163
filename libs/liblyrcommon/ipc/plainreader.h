// The direct reader of plain message texts, the kind this library writes:
// the writer's declaration or none, then the root element; elements with
// double-quoted attributes, single blanks between tags' parts; printable
// ASCII only, line feeds in text, the five predefined entities and
// character references to printable ASCII, tab, line feed and carriage
// return. Within that form every text the reader takes is well-formed XML
// that the XML library reads to the same elements, attribute values and
// text, so the direct reader can stand in for it.
#ifndef LYR_IPC_PLAINREADER_H
#define LYR_IPC_PLAINREADER_H

#include <cstddef>
#include <string>

class Response;

namespace ipc {

// Reads a plain text into target as parseMessage does (what the builder
// throws reaches the caller, once the whole text proved plain) and returns
// true; returns false, with target as it was (an empty target is emptied
// again), for a text outside the plain form, well-formed or not.
bool parsePlainMessage(const std::string& xml, Response& target);
bool parsePlainMessage(const char* text, size_t size, Response& target);

}  // namespace ipc

#endif
