// Set-up of the XML library and text conversion between the program's
// 8-bit strings and the library's 16-bit strings.
#ifndef LYR_IPC_XMLSUPPORT_H
#define LYR_IPC_XMLSUPPORT_H

#include <memory>
#include <string>

#include <xercesc/util/XercesDefs.hpp>

namespace ipc {

// Once per process, before the first message is written or read: sets the
// process locale from the environment, then initialises the XML library.
// Later calls do nothing. Not guarded: the first call comes from the
// process's single thread.
void initXml();

struct XmlRelease {
    void operator()(XMLCh* text) const;
};
using XmlString = std::unique_ptr<XMLCh, XmlRelease>;

// Both directions go through the library's local code page conversion (the
// C library's multibyte conversion under the process locale). The 8-bit text
// ends at its first NUL. A text that cannot be converted throws
// ipc::Exception.
XmlString transcode(const std::string& text);
std::string transcode(const XMLCh* text);

}  // namespace ipc

#endif
