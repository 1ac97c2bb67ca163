/*
 * Reads the configured key files and installs their contents for the update checks, first the root
 * key registry and then the signature 5 key. One shared reader tells a key that was read from an
 * absent one and from a failure. Absence leaves the key in place as it is, while a failure is
 * reported and ends the loading with 75. Since the registry is installed before the second file is
 * opened, a failure there leaves the new registry in force.
 */
#include "updatekeys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/signature5key.h"
#include "frontend/trustedopen.h"
#include "frontend/updaterconfiguration.h"
#include "qvsl_core.h"
#include "report.h"

namespace VXUPD {

namespace {

// A registry of root keys holds a few keys; a key record a few hundred bytes.
constexpr size_t kMaxRootKeyRegistry = size_t(1) << 20;
constexpr size_t kMaxSignature5Key = 4096;

enum class KeyFile { READ, ABSENT, FAILED };

// An empty path counts as absent, and so does a missing file, provided the path is the default
// one. A missing file at another path is a failure, so a mistyped path does not silently fall back
// to the built-in key.
KeyFile readKeyFile(const std::string& path, const std::string& defaultPath, const char* what, size_t limit,
                    std::string& content) {
    if (path.empty()) return KeyFile::ABSENT;
    std::string refusal;
    std::FILE* file = openTrustedFile(path, what, refusal);
    // The refusal is looked at first because it carries its own reason. Without one, a null file
    // is an ordinary open error, and errno must be read before another call changes it.
    if (!refusal.empty()) {
        report(0, 0, CONSOLE_ERRORS, "%s", refusal.c_str());
        return KeyFile::FAILED;
    }
    if (file == nullptr) {
        if (errno == ENOENT && path == defaultPath) return KeyFile::ABSENT;
        report(0, 0, CONSOLE_ERRORS, "Can't read the %s %s: %s", what, path.c_str(), std::strerror(errno));
        return KeyFile::FAILED;
    }
    content.clear();
    char chunk[4096];
    // Reading goes on until the content exceeds the limit, not just reaches it. With a limit of
    // 4096, a file of exactly that size passes, while one more byte arrives in a second chunk and
    // marks the file as too large.
    size_t got = 0;
    while (content.size() <= limit && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    // The error state has to be fetched before fclose, which ends the stream.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || content.empty() || content.size() > limit) {
        report(0, 0, CONSOLE_ERRORS, "Can't read the %s %s: %s", what, path.c_str(),
               failed ? std::strerror(EIO) : content.empty() ? "empty file" : "file too large");
        return KeyFile::FAILED;
    }
    return KeyFile::READ;
}

}  // namespace

int loadUpdateKeys() {
    const UpdaterConfiguration& config = updaterConfiguration;
    std::string content;
    KeyFile state = readKeyFile(config.rootKeyRegistryFile, defaultRootKeyRegistryFile(), "root key registry",
                                kMaxRootKeyRegistry, content);
    if (state == KeyFile::FAILED) return 75;
    if (state == KeyFile::READ &&
        QVSL_SetRootKeyRegistry(content.data(), uint32_t(content.size())) != QVSL_SUCCESS) {
        report(0, 0, CONSOLE_ERRORS, "The root key registry %s is not a key registry",
               config.rootKeyRegistryFile.c_str());
        return 75;
    }
    // The buffer is reused and still holds the registry when this file is absent, so content may
    // be used only after READ.
    state = readKeyFile(config.signature5KeyFile, defaultSignature5KeyFile(), "signature 5 key", kMaxSignature5Key,
                        content);
    if (state == KeyFile::FAILED) return 75;
    if (state == KeyFile::READ && !setSignature5Key(content)) {
        report(0, 0, CONSOLE_ERRORS, "The signature 5 key %s is not a key", config.signature5KeyFile.c_str());
        return 75;
    }
    return 0;
}

}  // namespace VXUPD
