// The kit's own deflate writer for zip entries and packed samples: one
// fixed-Huffman block with a simple LZ77 search, or stored blocks.
#ifndef LYR_KIT_DEFLATE_H
#define LYR_KIT_DEFLATE_H

#include <string>

namespace lyrkit {

// A raw deflate stream (no zlib or gzip framing) in one final fixed-Huffman block.
std::string deflateFixed(const std::string& data);

// A raw deflate stream of stored blocks of at most 65535 bytes.
std::string deflateStored(const std::string& data);

}  // namespace lyrkit

#endif
