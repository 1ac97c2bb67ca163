// The reader of the updater configuration file: fills the primary index entry
// from the "UpdateFileDescription" element inside "UpdaterSettingsSection" and
// skips everything else.
#pragma once

#include <string>
#include <vector>

#include "base/fileinfo.h"
#include "base/journal.h"
#include "base/laxxml.h"

namespace VXUPD {

class ConfigHandler {
public:
    static const int kMaxDepth = 20;

    ConfigHandler(FileInfo& entry, Log* log) : m_Entry(entry), m_Log(log) {}

    // Reads one nesting level and, recursively, everything inside it; start with
    // a parser over the whole buffer and depth 0. False after a failure, which is
    // traced; fields set before it stay set.
    bool parse(LAX::Parser& parser, int depth);

private:
    void startElement(const std::string& name, const LAX::Attributes& attributes);
    void endElement();
    void readFileDescription(const LAX::Attributes& attributes);

    std::string m_Current;
    std::vector<std::string> m_Enclosing;
    int m_SkipDepth = 0;
    FileInfo& m_Entry;
    Log* m_Log;
};

// Parses a whole configuration buffer into the entry.
bool parseUpdaterConfiguration(const char* begin, const char* end, FileInfo& entry, Log* log);

}  // namespace VXUPD
