// The validity checks that accept or refuse every update file: the appended
// signature 5, the index entry's MD5 and signature 6, in a fixed order.
#pragma once

#include <string>

#include "base/fileinfo.h"
#include "base/hostinterfaces.h"
#include "base/signature5key.h"  // setSignature5Key
#include "sig6.h"

namespace VXUPD {


// The 58 bytes at size-60 .. size-3 into buffer (at least 59 bytes, cleared).
bool readSignature5Text(const STRING& path, char* buffer, Log* log);
bool checkSignature5File(const STRING& path);
bool checkSignature5Buffer(const Bytes& content);
bool compareSignature5(const STRING& path, const STRING& expected, Log* log);

// mode 0: a reused temporary file; 1: rebuilt from a file difference; 2:
// completed by regetting, rebuilt from an index difference or unpacked. The
// file is read once, capped at the entry's size when known.
bool checkFileSignature(const STRING& path, const FileInfo& entry, SignatureChecker& checker, STRING& error,
                        const int* mode, CallbackInterface& callbacks, Log* log);
bool checkLocalFileSignature(const STRING& path, const FileInfo& entry, SignatureChecker& checker, STRING& error,
                             Log* log);
// Whether a body received into memory is whole. It proves completeness only:
// the file still goes through checkFileSignature before it is used.
bool isDownloadComplete(const Bytes& content, SignatureChecker& checker, const FileInfo& entry);

}  // namespace VXUPD
