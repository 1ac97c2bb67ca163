// The database file: loading it into a shared table, saving the table, the
// table digest and the scrambling of stored words.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "sfdb/sfdb_state.h"
#include "vet/md5_provider.h"

namespace sfdb {

namespace {

// Moves a table between its file and the shared image. Loading joins a table that is shared
// already; otherwise it checks the file's header, creates the shared table from it, fills the
// buckets in order and compares the digest. Saving computes the digest first, then writes the
// plain header and the used entries to a temporary file that is renamed over the database. Load
// and save must walk the same blocks in the same order, because the scrambling value starts from
// the first digest word and each block changes it for the next. Both work under the write lock.
std::uint32_t plainFirstWord(const unsigned char* block, std::size_t length) {
    std::uint32_t w = 0;
    if (length >= 4) std::memcpy(&w, block, 4);
    return w;
}

// Scrambles whole words in place; the running value moves on by the block's
// first plain word.
void scramble(unsigned char* block, std::size_t length, std::uint32_t* v) {
    // Taken before the loop overwrites it. The next block starts from this word: with w = 3 and *v
    // = 5 it gets 3 ^ (3 + 5) = 11.
    std::uint32_t w = plainFirstWord(block, length);
    std::uint32_t u = *v;
    for (std::size_t at = 0; at + 4 <= length; at += 4) {
        std::uint32_t p;
        std::memcpy(&p, block + at, 4);
        // Plain 3 under u = 5 becomes 6, and the next word meets u = (5 + 6) ^ 6 = 13. The step
        // uses only u and the scrambled word, so unscramble can repeat it.
        std::uint32_t c = p ^ u;
        std::memcpy(block + at, &c, 4);
        u = (u + c) ^ c;
    }
    *v = w ^ (w + *v);
}

void unscramble(unsigned char* block, std::size_t length, std::uint32_t* v) {
    std::uint32_t u = *v;
    for (std::size_t at = 0; at + 4 <= length; at += 4) {
        std::uint32_t c;
        std::memcpy(&c, block + at, 4);
        std::uint32_t p = c ^ u;
        std::memcpy(block + at, &p, 4);
        u = (u + c) ^ c;
    }
    // Read after the loop, when the first word is plain again, so *v moves on just as it did in
    // scramble.
    std::uint32_t w = plainFirstWord(block, length);
    *v = w ^ (w + *v);
}

bool readExactly(int fd, void* buffer, std::size_t length) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    // A read may deliver less than asked for, so this goes on until the length is used up; an end
    // of file before that is a failure.
    while (length > 0) {
        ssize_t got = ::read(fd, bytes, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// Collects the file's bytes and writes them in large pieces.
class FileWriter {
public:
    explicit FileWriter(int fd) : m_Fd(fd) {}
    void put(const void* data, std::size_t length) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        m_Buffer.insert(m_Buffer.end(), bytes, bytes + length);
        if (m_Buffer.size() >= 65536) flush();
    }
    bool flush() {
        std::size_t done = 0;
        // A failed write clears m_Good for good: later calls write nothing and return false, so
        // the last flush also answers for the earlier ones made by put.
        while (m_Good && done < m_Buffer.size()) {
            ssize_t put = ::write(m_Fd, m_Buffer.data() + done, m_Buffer.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) m_Good = false;
            else done += static_cast<std::size_t>(put);
        }
        m_Buffer.clear();
        return m_Good;
    }

private:
    int m_Fd;
    bool m_Good = true;
    std::vector<unsigned char> m_Buffer;
};


// A database name that is missing, or holds a regular file of ours that
// no one else can write.
bool replaceableTarget(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & S_IWOTH) == 0;
}

// Brings the rename itself to disk. Errors are ignored, since the new file is in place by then.
void syncFolderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

struct TemporaryRemover {
    std::string path;
    ~TemporaryRemover() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

struct FdGuard {
    explicit FdGuard(int fd) : fd(fd) {}
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

}  // namespace

namespace {

// An MD5 context of the shared provider for one digest.
class Md5 {
public:
    Md5() : m_Good(md5Provider().init(m_Context, sizeof m_Context, Md5Provider::DIGEST_LENGTH, 0)) {}
    void feed(const void* data, std::size_t length) {
        if (m_Good) m_Good = md5Provider().update(m_Context, data, static_cast<std::int32_t>(length));
    }
    bool finish(std::uint32_t out[4]) {
        std::int32_t length = Md5Provider::DIGEST_LENGTH;
        unsigned char digest[Md5Provider::DIGEST_LENGTH];
        if (!m_Good || !md5Provider().final(m_Context, &length, digest)) return false;
        std::memcpy(out, digest, sizeof digest);
        return true;
    }

private:
    alignas(8) unsigned char m_Context[Md5Provider::CONTEXT_SIZE];
    bool m_Good;
};

}  // namespace

bool md5Of(const void* data, std::size_t length, std::uint32_t out[4]) {
    Md5 md5;
    md5.feed(data, length);
    return md5.finish(out);
}

bool tableDigest(State* state, std::uint32_t out[4]) {
    Header& h = *state->header;
    std::uint32_t savedDigest[4];
    std::memcpy(savedDigest, h.digest, sizeof savedDigest);
    std::uint32_t savedOpen = h.openCount;
    // The digest can't cover itself, and the open count depends on who is attached, so both count
    // as 0. They are zeroed in the shared header for a moment, so the caller must hold the write
    // lock.
    std::memset(h.digest, 0, sizeof h.digest);
    h.openCount = 0;
    Md5 md5;
    md5.feed(state->view, h.headerArea);
    std::memcpy(h.digest, savedDigest, sizeof savedDigest);
    h.openCount = savedOpen;
    // The last 4 bytes of an entry are not part of the file: with a record of 24 bytes an entry
    // takes 8 + 24 + 8 = 40, and 36 are hashed.
    std::uint32_t stored = h.entrySize - 4;
    for (std::uint32_t b = 0; b < h.bucketCount; ++b) {
        unsigned char* bucket = bucketAt(state, b);
        std::uint32_t count;
        std::memcpy(&count, bucket, 4);
        if (count > h.bucketCapacity) return false;
        for (std::uint32_t i = 0; i < count; ++i) md5.feed(bucket + 4 + static_cast<std::size_t>(i) * h.entrySize, stored);
    }
    return md5.finish(out);
}

int SFDB_Load(State* state, const char* path) {
    state->refused = false;
    if (path == nullptr || std::strlen(path) >= 8192) return SFDB_E_IO;
    int locked = openAndLock(state, path);
    if (locked != SFDB_OK) return locked == SFDB_E_LOCK ? SFDB_E_LOCK : SFDB_E_IO;
    // openAndLock came back with the write lock held; this gives it up on each return below and
    // keeps the descriptor open.
    LockRelease release{state->lockFd};
    // Must be set before SFDB_Attach, which derives the table's name from it.
    state->dbPath = path;

    SFDB_Detach(state);
    if (SFDB_Attach(state) == SFDB_OK) return SFDB_OK;  // shared already: the file is not read

    FdGuard file(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) return SFDB_E_IO;
    if (!trustedFile(file.fd)) {
        // Keeps SFDB_Open from putting an empty table in this file's place.
        state->refused = true;
        return SFDB_E_IO;
    }
    Header header;
    if (!readExactly(file.fd, &header, sizeof header)) return SFDB_E_IO;
    if (header.magic != MAGIC) return SFDB_E_MAGIC;
    if (header.version != VERSION) return SFDB_E_VERSION;
    if (!headerValid(header, state->maxTableSize)) return SFDB_E_IO;
    if (SFDB_CreateShared(state, header) != SFDB_OK) return SFDB_E_IO;
    if (state->header->openCount != 1) return SFDB_OK;  // another process made it meanwhile

    // From here a failure leaves no half-read table for others to join.
    auto fail = [state] {
        SFDB_Detach(state);
        return SFDB_E_IO;
    };
    Header& h = *state->header;
    bool scrambled = (header.flags & FLAG_SCRAMBLE) != 0;
    state->scramble = h.digest[0];
    std::uint32_t stored = h.entrySize - 4;
    for (std::uint32_t b = 0; b < h.bucketCount; ++b) {
        unsigned char* bucket = bucketAt(state, b);
        if (!readExactly(file.fd, bucket, 4)) return fail();
        if (scrambled) unscramble(bucket, 4, &state->scramble);
        std::uint32_t count;
        std::memcpy(&count, bucket, 4);
        // Checked before it drives reads into a bucket of fixed size.
        if (count > h.bucketCapacity) return fail();
        for (std::uint32_t i = 0; i < count; ++i) {
            unsigned char* entry = bucket + 4 + static_cast<std::size_t>(i) * h.entrySize;
            if (!readExactly(file.fd, entry, stored)) return fail();
            if (scrambled) unscramble(entry, stored, &state->scramble);
            std::memset(entry + stored, 0, 4);
        }
    }
    // Compared last, on unscrambled entries, since saving hashes them before it scrambles.
    if ((header.flags & FLAG_DIGEST) != 0) {
        std::uint32_t computed[4];
        if (!tableDigest(state, computed) || std::memcmp(computed, header.digest, sizeof computed) != 0) return fail();
    }
    return SFDB_OK;
}

int SFDB_SaveState(State* state) {
    TableLock lock(state->lockFd, TABLE_WRITE);
    if (lock.result != SFDB_OK) return lock.result;
    if (state->header == nullptr) return SFDB_E_NO_TABLE;
    // Another process may have grown the table; without this the bucket loops could run past the
    // mapped view.
    int synced = syncView(state);
    if (synced != SFDB_OK) return synced;
    if ((state->flags & FLAG_PURGE) != 0) {
        int purged = purge(state);
        if (purged != SFDB_OK) return purged;
    }
    if (!Compat_FlushViewOfFile(state->view, 0)) return SFDB_E_IO;

    // Written beside and renamed over the database, so a kill or a failed
    // write leaves the old file whole; an existing database is replaced only
    // when it proved to be ours. The fixed name is safe under the table lock,
    // and a copy a killed save left is taken over by the next one.
    if (!replaceableTarget(state->dbPath)) return SFDB_E_IO;
    const std::string temporary = state->dbPath + ".saving";
    // O_EXCL below fails on an existing name, so a leftover has to go first.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return SFDB_E_IO;
    FdGuard file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (file.fd < 0) return SFDB_E_IO;
    TemporaryRemover remover{temporary};

    Header& h = *state->header;
    // Set before the digest, which covers the header; loading reads from here whether to
    // unscramble and whether to check.
    h.flags = state->flags;
    for (std::uint32_t b = 0; b < h.bucketCount; ++b) {
        unsigned char* bucket = bucketAt(state, b);
        std::uint32_t count;
        std::memcpy(&count, bucket, 4);
        if (count > h.bucketCapacity) return SFDB_E_IO;
        for (std::uint32_t i = 0; i < count; ++i)
            std::memset(bucket + 4 + static_cast<std::size_t>(i) * h.entrySize + h.entrySize - 4, 0, 4);
    }
    // Without FLAG_DIGEST the file carries zeros here, and the scrambling then starts from 0 on
    // both sides.
    std::memset(h.digest, 0, sizeof h.digest);
    if ((state->flags & FLAG_DIGEST) != 0) {
        std::uint32_t computed[4];
        if (!tableDigest(state, computed)) return SFDB_E_IO;
        std::memcpy(h.digest, computed, sizeof computed);
    }
    bool scrambled = (state->flags & FLAG_SCRAMBLE) != 0;
    if (scrambled) state->scramble = h.digest[0];

    FileWriter writer(file.fd);
    writer.put(&h, sizeof h);
    std::uint32_t stored = h.entrySize - 4;
    // Entries are scrambled in this copy, because the shared table must stay plain for the other
    // processes. It has room for at least the 4-byte count.
    std::vector<unsigned char> block(stored > 4 ? stored : 4);
    for (std::uint32_t b = 0; b < h.bucketCount; ++b) {
        unsigned char* bucket = bucketAt(state, b);
        std::memcpy(block.data(), bucket, 4);
        std::uint32_t count;
        // Taken from the bucket, as the copy is about to be scrambled; the first loop has checked
        // it already.
        std::memcpy(&count, bucket, 4);
        if (scrambled) scramble(block.data(), 4, &state->scramble);
        writer.put(block.data(), 4);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::memcpy(block.data(), bucket + 4 + static_cast<std::size_t>(i) * h.entrySize, stored);
            if (scrambled) scramble(block.data(), stored, &state->scramble);
            writer.put(block.data(), stored);
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the database name on
    // an incomplete file.
    if (!writer.flush() || ::fsync(file.fd) != 0) return SFDB_E_IO;
    if (::rename(temporary.c_str(), state->dbPath.c_str()) != 0) return SFDB_E_IO;
    remover.path.clear();
    syncFolderOf(state->dbPath);
    return SFDB_OK;
}

}  // namespace sfdb
