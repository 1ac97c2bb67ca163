// Text a peer sent, made fit for a trace line: control bytes shown as '?' and,
// past the limit, cut with "..." so that a hostile peer cannot fill the log.
#pragma once

#include <cstddef>
#include <string>

namespace VXUPD {

constexpr size_t kTracedPeerTextLimit = 256;

std::string traceablePeerText(const std::string& text, size_t limit = kTracedPeerTextLimit);

}  // namespace VXUPD
