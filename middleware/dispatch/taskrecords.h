// The records the dispatcher keeps for a user's on-demand scan tasks and
// for the update run and the bases state.
#ifndef LYR_MIDDLEWARE_TASKRECORDS_H
#define LYR_MIDDLEWARE_TASKRECORDS_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ipc/response.h"
#include "ipc/value.h"

class WriteSocket;

// The settings of one scan task, as a client asked for them.
struct OdsSettings {
    struct Include {
        std::string path;
        bool recurse = false;
    };
    std::vector<Include> include;
    std::vector<std::string> exclude_dirs;
    std::vector<std::string> exclude_mask;
    ipc::Value ext;
    int groups = 0;
    bool heuristic = false;
    bool follow_symlinks = false;
    bool ask_gui = false;
    bool cure = false;
    bool remove_on_curefail = false;
    bool vetter = false;
    bool localfs = false;
    int bases = 0;

    // Reads all thirteen members of a struct, in a fixed order with "ext"
    // last; throws the value library's exception at the first bad one.
    static void fromValue(const ipc::Value& value, OdsSettings& settings);
    static ipc::Value toValue(const OdsSettings& settings);
    // About the memory the settings hold: their texts and values.
    size_t byteSize() const;
};

struct WarnFile {
    std::string name;
    int res = 0;
    long when = 0;
    std::vector<std::string> warn;
    std::vector<std::string> virus;
    std::vector<std::string> susp;

    // {"name", "res", "when", "warn", "virus", "susp"}.
    ipc::Value toValue() const;
};

// Held by shared pointers only: a running scanner's pid index shares it.
struct ODSInfo : std::enable_shared_from_this<ODSInfo> {
    enum State { NOT_CONNECTED = 0, RUNNING = 1, PAUSED = 2, ASKING = 3, FINISHED = 4, STOPPED = 5 };
    enum Request { REQUEST_PAUSE = 0, REQUEST_STOP = 1, REQUEST_RUN = 2 };

    OdsSettings settings;
    time_t start_time = 0;
    time_t finish_time = 0;
    int total_dirs = 0;
    int total_files = 0;
    int scanned_files = 0;
    int scanned_objects = 0;
    int64_t total_size = 0;
    int64_t scanned_size = 0;
    struct Current {
        std::string name;
        int64_t size = 0;
        time_t started = 0;
    } current;
    std::list<WarnFile> warned;
    int state = NOT_CONNECTED;
    bool failure = false;
    bool finished = false;
    int requested = REQUEST_RUN;
    int id = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    WriteSocket* connection = nullptr;
    Response event{Response::KIND_EVENT, "scanner_ask_cure"};
    std::vector<std::string> scanTempFiles;

    // Scanned files in percent of all files, 0 while the total is unknown.
    double progress() const { return total_files <= 0 ? 0.0 : scanned_files * 100.0 / total_files; }
    // The task information struct, and {"uid", "id"}.
    ipc::Value toValue() const;
    ipc::Value toSummary() const;
    // The stored cure question: the newest warned file, or no value.
    void makeAskEvent();
    // Removes the temporary files of the current scanner run.
    void removeTempFiles();
};

// A scan task named by its owner and id.
struct ODSID {
    uid_t uid = 0;
    int id = 0;
    bool operator<(const ODSID& other) const { return uid != other.uid ? uid < other.uid : id < other.id; }
    bool operator==(const ODSID& other) const { return uid == other.uid && id == other.id; }
};

struct UpdateState {
    std::list<std::string> completedFiles;
    std::string currentFile;
    std::string sourceUrl;
    std::string updateUrl;
    std::string region;
    int fullSize = 0;
    int loadSize = 0;
    int percent = 0;
    int errCount = 0;
    int critErrCount = 0;
    bool reporting = false;
    pid_t pid = 0;
    time_t startTime = 0;
    time_t finishTime = 0;
    time_t lastUpdate = 0;
    time_t basesTime = 0;
    int signaturesStandard = 0;
    int signaturesExtended = 0;
    int signaturesRedundant = 0;
    ipc::Value ext;
    ipc::Value onStart;
    int schedId = 0;
    std::string configFile;
};

#endif
