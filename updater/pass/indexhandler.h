// The reader of update indexes. Every index the update library reads goes
// through IndexHandler: it turns the XML of an index into FileInfo entries,
// the UpdateSettings variables and the index date, gives the bodies of
// signature 6 registry and key entries to the checker, and multiplies the
// entries that declare sub-environments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/fileinfo.h"
#include "base/hostinterfaces.h"
#include "base/laxxml.h"
#include "base/settings.h"
#include "base/vxstring.h"

namespace VXUPD {

class SignatureChecker;

// Elements nest at most this deep in an index.
const int kMaxIndexDepth = 20;

// Most entries one description may turn into through its sub-environments;
// more fail the parse. 256 unless changed.
size_t maxSubEnvironmentVariants();
void setMaxSubEnvironmentVariants(size_t count);

class IndexHandler {
public:
    IndexHandler(std::vector<FileInfo>& entries, SignatureChecker& signatureChecker, const STRING& basePath,
                 bool retranslation, CallbackInterface& callbacks, Log* log);

    // Reads one nesting level and, recursively, everything inside it; the caller
    // passes a parser over the whole buffer and depth 0. False after a failure,
    // which has been logged once.
    bool parse(LAX::Parser& parser, int depth);

    STRING date;
    std::vector<FileInfo>& entries;
    int lastFirst = 0;
    int lastEnd = 0;
    SignatureChecker& signatureChecker;
    STRING basePath;
    int skipDepth = 0;
    std::vector<SettingsVariable> settings;
    bool retranslation;
    CallbackInterface& callbacks;
    Log* log;
    // Entries whose name or paths would leave their folders are dropped with a
    // line. Readers that keep no entries (dates, keys) switch it off.
    bool checkPaths = true;

private:
    void startElement(const std::string& name, const LAX::Attributes& attributes);
    void endElement();
    void readUpdateFiles(const LAX::Attributes& attributes);
    void readUpdateSettings(const LAX::Attributes& attributes);
    void readFileDescription(const LAX::Attributes& attributes);
    void readLanguage(const LAX::Attributes& attributes);
    void readFromAppVersion(const LAX::Attributes& attributes);
    void readPlatform(const LAX::Attributes& attributes);
    std::vector<FileInfo> expandSubEnvironments(const FileInfo& entry, const std::string& text);
    bool entryIsSafe(const FileInfo& entry, const STRING& writtenRelativePath);
};

// Bytes of an index that count: an index signed inside counts up to its
// signature block, anything else as a whole.
size_t signedIndexLength(const Bytes& content);
// Runs the reader over the part of the content that counts.
bool parseIndexContent(IndexHandler& handler, const Bytes& content);

// The UpdateDate of the index file at path; empty when the file cannot be
// read or parsed (after a line to the callbacks' log) or has no UpdateFiles.
STRING getIndexDate(const STRING& path, CallbackInterface& callbacks);

// Makes the index reader the one SignatureChecker::readKeys uses.
void installIndexKeyReader();
bool readIndexKeys(const Bytes& content, SignatureChecker& checker, CallbackInterface& callbacks, Log* log);

}  // namespace VXUPD
