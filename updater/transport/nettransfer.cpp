/*
 * Copies one index entry from a folder source into the target folder, continuing a partial target
 * where its length allows. The base class builds both paths from the session's entry and resets
 * the session when the transfer ends. netSMB::getFile checks the source size, brings both files to
 * the same offset and copies block by block until end of file, cancellation, an error or the byte
 * limit. The paths must be built before the session is reset, because the reset forgets the entry
 * they come from. The output file is held by the session, while the source is closed locally.
 */
#include "nettransfer.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/errors.h"
#include "base/localfile.h"
#include "base/url.h"
#include "session.h"

namespace VXUPD {

namespace {

constexpr size_t kCopyBlock = 102400;

enum { RESULT_NO_FILE = 3, RESULT_SIZE_MISMATCH = 17, RESULT_CANCELLED = 19, RESULT_DOWNLOAD_ERROR = 28 };

// Closes the source on every exit once it is open.
struct SourceFile {
    FILE* file = nullptr;
    ~SourceFile() {
        if (file) std::fclose(file);
    }
};

}  // namespace

NetTransfer::NetTransfer(DownloadSession& session) : m_Session(session), m_Log(session.log) {}

// The session is held by reference and must outlive the transfer. This reset also closes an output
// file that an early return of getFile left open.
NetTransfer::~NetTransfer() { m_Session.reset(); }

void NetTransfer::finish() { m_Session.reset(); }

void NetTransfer::buildRemotePath(bool keepLeadingSlash) {
    remotePath = pathOrEmptyIfRoot(STRING(m_Session.address.relativePath)).str() +
                 pathOrEmptyIfRoot(m_Session.entry.relativeUrlPath).str() + m_Session.entry.fileName.str();
    if (!keepLeadingSlash && !remotePath.empty() && remotePath[0] == '/') remotePath.erase(0, 1);
}

void NetTransfer::buildTargetPath() {
    targetPath = pathOrEmptyIfRoot(STRING(m_Session.targetPath)).str() + m_Session.entry.fileName.str();
}

int netSMB::getFile() {
    buildRemotePath(true);
    buildTargetPath();
    // Copied because the session reset below forgets the entry, while a message after it still
    // names the file.
    const std::string entryName = m_Session.entry.fileName.str();
    const int expectedSize = m_Session.entry.size;
    const uint32_t sourceSize = LocalFile(STRING(remotePath), nullptr).size();
    // A negative expected size means unknown and skips the check; without the sign test, -1 would
    // be compared as 4294967295.
    if (expectedSize >= 0 && uint32_t(expectedSize) != sourceSize) {
        if (sourceSize == 0) return RESULT_NO_FILE;
        if (m_Log)
            m_Log->print("File presents on source but its size %d differs from expected %d for '%s'", int(sourceSize),
                         expectedSize, remotePath.c_str());
        return RESULT_SIZE_MISMATCH;
    }

    // The most bytes the copy takes: a source that grows while it is read, or
    // is no plain file at all, must not fill the disk.
    const uint64_t limit = expectedSize >= 0 ? uint64_t(expectedSize) : uint64_t(m_Session.unknownSizeCap);
    const auto refuseOverLimit = [&]() {
        if (m_Log)
            m_Log->print("Get file error: source file '%s' passes %llu bytes", remotePath.c_str(),
                         static_cast<unsigned long long>(limit));
        return RESULT_DOWNLOAD_ERROR;
    };
    // Can only refuse when the expected size is unknown, since a known size equals sourceSize by
    // now.
    if (sourceSize > limit) return refuseOverLimit();

    SourceFile source;
    source.file = std::fopen(remotePath.c_str(), "rb");
    if (!source.file) {
        // errno is saved first because the logging calls may change it.
        const int error = errno;
        if (m_Log)
            m_Log->print("Get file error: failed to open source file '%s', last error '%s'", remotePath.c_str(),
                         errnoText(error).c_str());
        return errnoToResult(error);
    }

    // The length of the target is the resume point. With a source of 1000 bytes, a target of 400
    // continues at 400, one of 1000 has nothing left to copy, and one of 1200 starts again at 0.
    uint32_t offset = LocalFile(STRING(targetPath), nullptr).size();
    // A target longer than its source is no partial copy of it: start afresh.
    if (offset > sourceSize) {
        if (m_Log)
            m_Log->print("Target file '%s' is longer than its source '%s', copying it afresh", targetPath.c_str(),
                         remotePath.c_str());
        offset = 0;
    }
    if (offset != 0 && std::fseek(source.file, long(offset), SEEK_CUR) != 0) {
        const int error = errno;
        if (m_Log)
            m_Log->print("Get file error: seek to %d position error on source file '%s', last error '%s'", int(offset),
                         remotePath.c_str(), errnoText(error).c_str());
        const int result = errnoToResult(error);
        if (m_Session.journal) m_Session.journal->event(result, STRING(remotePath), STRING());
        return result;
    }

    m_Session.reset();
    if (offset != 0) {
        // "r+" keeps the bytes already there, which "w" would cut off. The stream opens at
        // position 0, so the SEEK_CUR below brings it to the same offset as the source.
        m_Session.outputFile = std::fopen(targetPath.c_str(), "r+bc");
        if (!m_Session.outputFile) {
            const int error = errno;
            if (m_Log)
                m_Log->print("Get file error: failed to open in target file '%s' in 'r+bc' mode, last error '%s'",
                             targetPath.c_str(), errnoText(error).c_str());
            const int result = errnoToResult(error);
            if (m_Session.journal) m_Session.journal->event(result, STRING(targetPath), STRING());
            return result;
        }
        if (std::fseek(m_Session.outputFile, long(offset), SEEK_CUR) != 0) {
            const int error = errno;
            if (m_Log)
                m_Log->print("Get file error: seek on %u position error on file '%s', last error '%s'", offset,
                             entryName.c_str(), errnoText(error).c_str());
            const int result = errnoToResult(error);
            if (m_Session.journal) m_Session.journal->event(result, STRING(targetPath), STRING());
            return result;
        }
    } else {
        m_Session.outputFile = std::fopen(targetPath.c_str(), "wbc");
        if (!m_Session.outputFile) {
            const int error = errno;
            if (m_Log)
                m_Log->print("Get file error: failed to open target file '%s', last error '%s'", targetPath.c_str(),
                             errnoText(error).c_str());
            const int result = errnoToResult(error);
            if (m_Session.journal) m_Session.journal->event(result, STRING(targetPath), STRING());
            return result;
        }
    }

    std::vector<char> buffer(kCopyBlock);
    int result = 0;
    // The end-of-file flag is set only by a read that meets the end, so a target that is already
    // complete still makes one read, gets 0 bytes and leaves with result 0.
    while (!std::feof(source.file)) {
        if (m_Session.callbacks && m_Session.callbacks->cancelled()) {
            result = RESULT_CANCELLED;
            break;
        }
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), source.file);
        if (std::ferror(source.file)) {
            const int error = errno;
            if (m_Log)
                m_Log->print("Read operation error on file '%s', last error '%s'", remotePath.c_str(),
                             errnoText(error).c_str());
            result = errnoToResult(error);
            if (m_Session.journal) m_Session.journal->event(result, STRING(remotePath), STRING());
            break;
        }
        if (got == 0) continue;
        // Tested before the write, and in 64 bits so that the sum cannot wrap: at offset 50000
        // with a limit of 100000, a block of 60000 is refused whole.
        if (offset + uint64_t(got) > limit) {
            result = refuseOverLimit();
            break;
        }
        const size_t written = std::fwrite(buffer.data(), 1, got, m_Session.outputFile);
        if (written == 0 || std::ferror(m_Session.outputFile)) {
            const int error = errno;
            if (m_Log)
                m_Log->print("Write operation error on file '%s', last error '%s'", targetPath.c_str(),
                             errnoText(error).c_str());
            result = errnoToResult(error);
            if (m_Session.journal) m_Session.journal->event(result, STRING(targetPath), STRING());
            break;
        }
        offset += uint32_t(written);
        // Reports the bytes written now, not those found in a resumed target.
        if (m_Session.callbacks) m_Session.callbacks->addDownloadedBytes(written);
    }
    std::fclose(source.file);
    // Cleared so that the destructor of SourceFile does not close the file a second time.
    source.file = nullptr;
    const int closed = m_Session.closeOutput();
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too, but
    // not in place of an earlier error or a cancellation.
    if (result == 0 && closed != 0) {
        if (m_Log)
            m_Log->print("Write operation error on file '%s', last error '%s'", targetPath.c_str(),
                         resultText(closed).c_str());
        result = closed;
        if (m_Session.journal) m_Session.journal->event(result, STRING(targetPath), STRING());
    }
    m_Session.reset();
    return result;
}

}  // namespace VXUPD
