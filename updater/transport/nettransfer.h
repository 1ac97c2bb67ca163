// The transfers the download session runs for one index entry: the shared
// base with its remote and target paths, and the copy from a folder source
// (a local folder or a mounted share).
#pragma once

#include <string>

namespace VXUPD {

class DownloadSession;
class Log;

class NetTransfer {
public:
    explicit NetTransfer(DownloadSession& session);
    // Resets the session: the entry is forgotten and the output file closed.
    virtual ~NetTransfer();
    NetTransfer(const NetTransfer&) = delete;
    NetTransfer& operator=(const NetTransfer&) = delete;

    virtual int getFile() = 0;
    virtual void finish();

    // Source folder + entry folder + entry name; one leading "/" removed
    // unless keepLeadingSlash.
    void buildRemotePath(bool keepLeadingSlash);
    // Target folder + entry name.
    void buildTargetPath();

    std::string remotePath;
    std::string targetPath;

protected:
    DownloadSession& m_Session;
    Log* m_Log;
};

// Copies the entry from a folder source, continuing a partial target.
class netSMB : public NetTransfer {
public:
    explicit netSMB(DownloadSession& session) : NetTransfer(session) {}
    int getFile() override;
};

}  // namespace VXUPD
