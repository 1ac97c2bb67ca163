/*
 * Decides whether an update file is accepted, using the signature 5 text near its end, the MD5
 * from its index entry, and signature 6 through SignatureChecker. checkFileSignature lets a
 * recorded signature 5 or MD5 settle the matter and turns to signature 6 only for entries with
 * neither, while checkLocalFileSignature and isDownloadComplete accept on the first test that
 * holds. The content is read once and handed from test to test, except in the functions that take
 * only a path. The checker is shared state: its keys must be loaded beforehand, or come from the
 * content in mode 2.
 */
#include "filechecks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/digests.h"
#include "base/errors.h"
#include "base/localfile.h"
#include "base/results.h"
#include "base/signature5key.h"
#include "sign/sign.h"

namespace VXUPD {

namespace {

const size_t kSignature5Text = 58;
// Counted back from the end of the file, so the last two bytes stay outside the text: in a
// 100-byte file the text is bytes 40 to 97.
const size_t kSignature5Offset = 60;

bool signature5Holds(const Bytes& content) {
    // The length is handed on as int32_t, so larger content is refused before the cast could
    // change its size.
    if (content.empty() || content.size() > size_t(INT32_MAX)) return false;
    return checkSignature5Data(content.data(), int32_t(content.size()), nullptr) == SIGN_OK;
}

bool md5Matches(const Bytes& content, const Bytes& expected) {
    // The expected digest must be 16 raw bytes; an empty value or a 32-character hex form is
    // refused here.
    if (expected.size() != 16) return false;
    unsigned char digest[16];
    calculateBufferMd5(content.data(), content.size(), digest);
    return std::memcmp(digest, expected.data(), 16) == 0;
}

// compareSignature5 over a content already read (readResult from LocalFile::read).
bool compareSignature5Content(const STRING& path, int readResult, const Bytes& content, const STRING& expected,
                              Log* log) {
    // An entry without a signature 5 counts as no match and logs nothing, which lets
    // checkFileSignature go on to the MD5 quietly.
    if (expected.empty()) return false;
    if (!isSuccessResult(readResult)) {
        if (log)
            log->print("Failed to get signature from file '%s', failed to open file, last error '%s'", path.c_str(),
                       resultText(readResult).c_str());
        return false;
    }
    // Keeps the subtraction in the copy below from wrapping around on content shorter than 60
    // bytes.
    if (content.size() < kSignature5Offset) {
        if (log)
            log->print("Failed to extract signature from file '%s', failed to read file, last error '%s'", path.c_str(),
                       errnoText(EINVAL).c_str());
        return false;
    }
    char text[kSignature5Text + 1] = {0};
    std::memcpy(text, content.data() + content.size() - kSignature5Offset, kSignature5Text);
    if (expected.value() != text) {
        if (log)
            log->print("Wrong signature 5 for file '%s', actually '%s' expected '%s'", path.c_str(), text,
                       expected.c_str());
        return false;
    }
    // Equal text shows only that the file carries the expected signature; this call tests whether
    // that signature fits the content.
    if (signature5Holds(content)) return true;
    if (log)
        log->print("Inside signature 5 check against etalon failed for file '%s', actually '%s' expected '%s'",
                   path.c_str(), text, expected.c_str());
    return false;
}

int readCapped(const STRING& path, const FileInfo& entry, Log* log, Bytes& content) {
    // A negative size means unknown and falls back to the global cap, while a recorded size of 0
    // is a real cap of 0.
    const uint64_t cap = entry.size >= 0 ? uint64_t(entry.size) : maxCheckedFileSize();
    return LocalFile(path, log).read(content, cap);
}

const char kInlinedText[] = "inlined file's signature checked on index file signature check";

}  // namespace

bool readSignature5Text(const STRING& path, char* buffer, Log* log) {
    // Clearing 59 bytes leaves a zero after the 58 that are read, so callers can use the buffer as
    // a C string.
    std::memset(buffer, 0, kSignature5Text + 1);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (log)
            log->print("Failed to get signature from file '%s', failed to open file, last error '%s'", path.c_str(),
                       errnoText(errno).c_str());
        return false;
    }
    // Seeking to before the start fails, so a file shorter than 60 bytes skips the loop and ends
    // in the error branch.
    bool ok = ::lseek(fd, -off_t(kSignature5Offset), SEEK_END) >= 0;
    size_t got = 0;
    while (ok && got < kSignature5Text) {
        const ssize_t n = ::read(fd, buffer + got, kSignature5Text - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!ok || got < kSignature5Text) {
        if (log)
            log->print("Failed to extract signature from file '%s', failed to read file, last error '%s'", path.c_str(),
                       errnoText(error).c_str());
        return false;
    }
    return true;
}

bool checkSignature5File(const STRING& path) { return checkSignature5Path(path.c_str()) == SIGN_OK; }

bool checkSignature5Buffer(const Bytes& content) { return signature5Holds(content); }

bool compareSignature5(const STRING& path, const STRING& expected, Log* log) {
    if (expected.empty()) return false;
    char text[kSignature5Text + 1];
    if (!readSignature5Text(path, text, log)) return false;
    if (expected.value() != text) {
        if (log)
            log->print("Wrong signature 5 for file '%s', actually '%s' expected '%s'", path.c_str(), text,
                       expected.c_str());
        return false;
    }
    if (checkSignature5File(path)) return true;
    if (log)
        log->print("Inside signature 5 check against etalon failed for file '%s', actually '%s' expected '%s'",
                   path.c_str(), text, expected.c_str());
    return false;
}

bool checkFileSignature(const STRING& path, const FileInfo& entry, SignatureChecker& checker, STRING& error,
                        const int* mode, CallbackInterface& callbacks, Log* log) {
    // Inlined entries pass without a read, and error then carries an explanation although the
    // result is true.
    if (entry.isInlined()) {
        error = kInlinedText;
        return true;
    }
    Bytes content;
    const int readResult = readCapped(path, entry, log, content);
    const bool readOk = isSuccessResult(readResult);
    if (compareSignature5Content(path, readResult, content, entry.signature5, log)) return true;
    if (!entry.md5.empty() && readOk && md5Matches(content, entry.md5)) return true;
    // Recorded values are binding: once neither has matched, signature 6 gets no say.
    if (!entry.signature5.empty() || !entry.md5.empty()) return false;
    if (!readOk) {
        error = "signature check error, unable to read file '" + path.str() + "', result " + resultText(readResult);
        return false;
    }
    const int checkMode = mode ? *mode : 0;
    bool inside = false;
    bool passed = checker.checkBuffer(content, path, inside, error);
    if (!passed) {
        if (checkMode == 0) return false;
        if (checkMode == 2) {
            // readKeys marks the key set as changed when it succeeds, so the second check prepares
            // the set again before it judges.
            checker.readKeys(content, callbacks);
            inside = false;
            if (checker.checkBuffer(content, path, inside, error)) return true;
        }
        // Modes other than 0 end here: an index can still pass on signature 5 alone, other types
        // are refused.
        return entry.type == TYPE_INDEX && signature5Holds(content);
    }
    if (!inside) return true;
    // An index may carry an inside signature in modes 1 and 2; mode 0, which also stands for a
    // null mode, refuses it.
    if (entry.type == TYPE_INDEX) {
        if (checkMode == 1 || checkMode == 2) return true;
        error = "inside signature is not allowed for current operation";
        return false;
    }
    error = "inside signature for non-index files is error";
    return false;
}

bool checkLocalFileSignature(const STRING& path, const FileInfo& entry, SignatureChecker& checker, STRING& error,
                             Log* log) {
    if (entry.isInlined()) {
        error = kInlinedText;
        return true;
    }
    Bytes content;
    const int readResult = readCapped(path, entry, log, content);
    if (isSuccessResult(readResult)) {
        // Unlike checkFileSignature, this does not compare with entry.signature5, and a wrong MD5
        // is not final because signature 6 still decides.
        if (signature5Holds(content)) return true;
        if (!entry.md5.empty() && md5Matches(content, entry.md5)) return true;
    }
    bool inside = false;
    // The read result goes along so that a failed read becomes error text there.
    return checker.checkReadContent(path, readResult, content, inside, error);
}

bool isDownloadComplete(const Bytes& content, SignatureChecker& checker, const FileInfo& entry) {
    // A known size is enough by itself: with size 1000, a body of 1000 bytes or more passes and
    // one of 999 goes on to the tests below.
    if (entry.size != -1 && entry.size >= 0 && content.size() >= size_t(entry.size)) return true;
    if (signature5Holds(content)) return true;
    STRING scratch;
    bool inside = false;
    if (checker.checkBuffer(content, entry.fileName, inside, scratch)) return true;
    return !entry.md5.empty() && !content.empty() && md5Matches(content, entry.md5);
}

}  // namespace VXUPD
