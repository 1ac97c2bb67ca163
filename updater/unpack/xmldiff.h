// XML difference sets: the new update index rebuilt from the local one by a
// short edit script chosen by the local index's version.
//
// Set (little-endian): 0 "VXD1" or "VXD2", 4 version of the new index,
// [VXD2: varint X, then X bytes of extended header beginning with the MD5 of
// the new index], then records: version bounds A and B, varint body length L
// (at most 4 groups), incremental flag byte, L bytes of edit script.
// An edit script is a run of varint triples (copy, skip, insert) each followed
// by its inserted bytes, ended by 0, 0, 0. An incremental record's script
// edits the script of the last full record before it.
// Varints: 7-bit groups, least significant first, high bit = more follow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/localfile.h"
#include "base/vxstring.h"

namespace VXUPD {

class Log;

constexpr size_t kXmlDifferenceHeaderLeast = 16;

struct XmlDifferenceHeader {
    uint32_t boundA = 0;
    uint32_t boundB = 0;
    uint32_t length = 0;
    uint8_t incremental = 0;
};

// The version of an index from the UpdateDate="DDMMYYYY hhmm" attribute in
// its first 511 bytes: (YYYY-1970)*32140800 + (MM-1)*2678400 + DD*86400 +
// hh*3600 + mm*60 modulo 2^32, unsigned so that it keeps growing past 2036.
// 0 when no version can be read.
uint32_t indexVersion(const Bytes& index);

// Groups past the fifth add nothing.
bool readVarint(const unsigned char* bytes, size_t available, uint32_t& value, size_t& length);
// headerLength = 9 + the length of L.
bool readXmlDifferenceHeader(const unsigned char* record, size_t available, XmlDifferenceHeader& header,
                             size_t& headerLength, Log* log);
// Appends the new text to the output.
bool applyDifferenceScript(const Bytes& oldText, const unsigned char* script, size_t available, Bytes& output,
                           Log* log);
bool applyXmlDifferenceSet(const Bytes& oldIndex, const Bytes& set, Bytes& output, Log* log);
// Reads both files, rebuilds and writes the result beside-and-rename: a failure
// leaves whatever was under the result's name (the old index itself included).
bool applyIndexDifference(const STRING& oldPath, const STRING& differencePath, const STRING& resultPath, Log* log);

}  // namespace VXUPD
