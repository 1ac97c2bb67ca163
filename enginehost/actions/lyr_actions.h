// What is done to a file once a scan has given its verdict: a backup copy,
// removal, a move into a folder, or a configured command.
#ifndef ENGINEHOST_ACTIONS_LYR_ACTIONS_H
#define ENGINEHOST_ACTIONS_LYR_ACTIONS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "enginehost/actions/checked_file.h"
#include "enginehost/actions/verdict.h"

// A performed action, told to LyrActions::notify.
struct ActionNotice {
    enum Kind : int32_t { MOVED = 0, EXECUTED = 1, REMOVED = 2 };

    int32_t kind = MOVED;
    std::string path;     // moved: canonical source; executed: the file; removed: the path as given
    std::string target;   // moved: the file's new path
    std::string command;  // executed: the command text run
    int32_t exitCode = 0; // executed: the exit status, 128 + the signal for a command killed by one
};

class LyrActions {
public:
    class Error {
    public:
        enum Kind : int32_t { REMOVE = 0, RENAME = 1, EXEC = 2, BACKUP = 3, SYNTAX = 4 };

        Error(int32_t k, std::string d) : detail(std::move(d)), kind(k) {}

        // "Can't remove file(Permission denied)" and the like.
        std::string message() const;

        std::string detail;
        int32_t kind;
    };

    LyrActions();
    virtual ~LyrActions();

    virtual void notify(const ActionNotice& notice);
    // Copies the file into the backup folder first, then unlinks it. Files
    // are reached without following links and acted on relative to their
    // checked folder; with `examined` set, only that very file is acted on.
    virtual void remove(const std::string& path);
    // Moves the file into folder (below it at its full path with keepFullPath).
    virtual void move(const std::string& path, const std::string& folder, bool keepFullPath);
    // Runs the command text with "/bin/sh"; stdin and stdout are /dev/null.
    // With `examined` set, path must still be that file just before.
    virtual void exec(const std::string& command, const std::string& path);

    // Copies path to backupFolder + "/" + path; nothing when backupFolder is
    // empty, path holds no '/' or has gone.
    void backup(const std::string& path);
    // Creates every missing folder of path.
    void makeDirs(const std::string& path);
    // Removes the copy base + "/" + relPath and the folders it leaves empty,
    // up to base. Never fails.
    void removeUnderBase(const std::string& base, const std::string& relPath);
    void expandUserMacros(std::string& command) const;

    std::map<std::string, std::string> userMacros;
    std::string backupFolder;
    // The file the verdict was made for; when set, an action whose path now
    // leads to another file is refused.
    ActionFiles::FileIdentity examined;

    // Bytes of one read of the copies.
    static constexpr size_t COPY_BLOCK = 40000;

private:
    void backupChecked(const ActionFiles::CheckedFile& file, const std::string& path);
    void checkExamined(const ActionFiles::CheckedFile& file, int32_t kind) const;
};

// A new exclusive temporary file "<folder>/ld<pid><random>.tmp"; its name
// goes to buffer. Answers the open descriptor, or -1.
int createTempFile(char* buffer, size_t size);

#endif
