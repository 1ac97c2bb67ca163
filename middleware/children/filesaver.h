// Writers that replace a file only once all of its new text is written:
// the text goes into a fresh temporary file beside the target from the poll
// loop, then the temporary file is renamed over the target, so the target
// is never missing and a failure leaves it as it was.
#ifndef LYR_MIDDLEWARE_FILESAVER_H
#define LYR_MIDDLEWARE_FILESAVER_H

#include <cstdint>
#include <ctime>
#include <string>

#include "socket.h"

// target + ".tmp" + a random non-negative number.
std::string temporaryNameFor(const std::string& target);
// Whether name (without a folder) is one temporaryNameFor gives a target
// of that file name.
bool isTemporaryNameFor(const std::string& targetName, const std::string& name);

class StringToFileSaver : public Socket {
public:
    // Creates the temporary file (mode 0600, never an existing name or a
    // link: another name is drawn when it exists). Descriptor -1 when that
    // fails; the manager then refuses the writer and the caller frees it.
    StringToFileSaver(const std::string& target, const std::string& temporary, const std::string& text);
    // Commits the file when all was written, else removes the temporary file.
    ~StringToFileSaver() override;

    int events() override;
    void onWrite() override;
    // Writes the rest at once, outside the loop (a regular file never makes
    // a write wait); a write that makes no progress keeps the old file.
    void writeNow();
    void onHangup() override { fail("the file hung up"); }
    void onError() override { fail("the file reported an error"); }

    const std::string& temporaryPath() const { return temporary; }
    // After finish: why the target was not replaced, empty when it was (or
    // when a newer save had already replaced it).
    const std::string& failure() const { return m_Failure; }

protected:
    // Commits or discards the temporary file, once.
    void finish();
    // Puts the written file in place of the target; false when it could not.
    bool commit();
    void fail(const std::string& what);

    std::string target;
    std::string temporary;
    std::string text;
    size_t written = 0;
    bool failed = false;
    // Give the new file the old one's owner and mode (else it stays the
    // daemon's, mode 0600).
    bool keepTargetOwner = true;

private:
    bool m_Created = false;
    uint64_t m_Sequence;
    std::string m_Failure;
};

// The state of a file the daemon keeps saving: a failed save is logged
// once (again only when the reason changes), the data stays unsaved and
// is saved again at the next change or, at most once a second, at the
// next heartbeat; the first save that works after failures is logged too.
class SaveRetry {
public:
    explicit SaveRetry(const std::string& what) : m_What(what) {}
    // The outcome of a save of the path (failure empty: it worked).
    void finished(const std::string& path, const std::string& failure, time_t now);
    bool unsaved() const { return m_Unsaved; }
    // Whether a heartbeat at now should try again.
    bool due(time_t now) const { return m_Unsaved && now != m_FailedAt; }
    // A save of the newest data has started.
    void started() { m_Unsaved = false; }

private:
    std::string m_What;
    std::string m_Failure;
    bool m_Unsaved = false;
    time_t m_FailedAt = 0;
};

// Writes the global configuration file, then has the monitor's init script
// restart it (active) or stop it, whether or not the write succeeded.
class GlobalCfgWriter : public StringToFileSaver {
public:
    GlobalCfgWriter(const std::string& text, bool monitorActive);
    ~GlobalCfgWriter() override;

private:
    bool m_Active;
};

// Writes the text to the target without blocking the loop; failures are
// silent and leave the old file.
void saveStringToFile(const std::string& target, const std::string& text);

#endif
