// What a message text reads to, as one comparable text: the outcome (the
// exception's type and text, or "ok") and the message filled so far,
// written by the DOM writer. The direct reader and writer must give the same
// as the XML library's for every input.
#ifndef LYR_IPC_TESTS_XML_PATHS_H
#define LYR_IPC_TESTS_XML_PATHS_H

#include <exception>
#include <string>
#include <typeinfo>

#include "ipc/response.h"
#include "ipc/xmlreader.h"
#include "ipc/xmlwriter.h"

namespace ipctest {

using Reader = void (*)(const std::string&, Response&);

inline std::string readingOf(const std::string& xml, Reader read) {
    // Reading appends values and replaces the rest: start from a message
    // that has some.
    Response message(Response::KIND_ANSWER, "before", "none");
    message.values.push_back(ipc::Value(1));
    std::string outcome = "ok";
    try {
        read(xml, message);
    } catch (const std::exception& error) {
        outcome = std::string(typeid(error).name()) + ": " + error.what();
    }
    std::string written;
    try {
        ipc::writeDomXml(written, message, message.kind);
    } catch (const std::exception& error) {
        written = error.what();
    }
    return outcome + "\n" + written;
}

inline std::string writingOf(const Response& message, void (*write)(std::string&, const Response&, int)) {
    std::string out = "unchanged";
    try {
        write(out, message, message.kind);
    } catch (const std::exception& error) {
        return out + "\n" + typeid(error).name() + ": " + error.what();
    }
    return out;
}

}  // namespace ipctest

#endif
