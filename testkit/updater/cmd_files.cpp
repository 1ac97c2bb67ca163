// lyrupd_tool commands of the update file layer: the file transaction and its
// recovery, INI files and the rollback information.
//
// A LIST file holds one entry per line, tab-separated: STATUS, NAME, URL path,
// CURRENT folder (also the local path) and NEW folder.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/digests.h"
#include "base/fileinfo.h"
#include "base/results.h"
#include "commands.h"
#include "files/inifile.h"
#include "files/rollbackinfo.h"
#include "files/transaction.h"
#include "toolhosts.h"

namespace {

using VXUPD::FileInfo;
using VXUPD::STRING;

// Drives the update file layer from the command line: runs or recovers a file transaction, reads
// and edits INI files, and saves or loads rollback information. This list reader feeds both the
// transaction and the rollback save, turning each line into one FileInfo. The ini command ends
// each path with either save or forgetChanges, which settles what happens to pending changes
// before the object goes out of scope. Wrong arguments and unreadable lists return 2, failed
// operations 1.
bool readList(const std::string& path, std::vector<FileInfo>& list) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // The stream is binary, so a CRLF line still carries its '\r' here; left in place, it
        // would become the last character of the NEW folder.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> fields;
        size_t start = 0;
        // Splits at each tab and keeps empty fields, so a line of "1", "a" and three empty columns
        // still yields five fields. The last field runs to the end of the line.
        for (;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        // One bad line refuses the whole list. Entries read before it stay in the vector, so
        // callers must not use the list after false.
        if (fields.size() != 5) return false;
        int status = 0;
        if (!STRING(fields[0]).toInt(status)) return false;
        FileInfo entry(fields[1], fields[2]);
        entry.localPath = fields[3];
        entry.change = VXUPD::ChangeRecord(status, fields[3], fields[4]);
        list.push_back(entry);
    }
    return true;
}

int transactionCommand(const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "-r")) return 2;
    std::vector<FileInfo> list;
    if (!readList(args[0], list)) return 2;
    tool::Hosts hosts;
    // The argument check lets a third argument through only when it is "-r", so the count alone
    // serves as the flag.
    VXUPD::FileTransaction transaction(args[1], hosts.callbacks, hosts.journal, args.size() == 3);
    const int result = transaction.run(list);
    std::printf("result %d\n", result);
    return VXUPD::isSuccessResult(result) ? 0 : 1;
}

int recoverCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    tool::Hosts hosts;
    return VXUPD::FileTransaction::recover(args[0], &hosts.log) ? 0 : 1;
}

int iniCommand(const std::vector<std::string>& args) {
    if (args.size() < 2) return 2;
    tool::Hosts hosts;
    VXUPD::IniFile ini(args[0], &hosts.log);
    if (args[1] == "get" && args.size() == 4) {
        const VXUPD::IniFile::Entry* entry = ini.findKey(args[3], args[2]);
        // The entry pointer is read after this call, so forgetChanges has to leave the parsed
        // entries in place.
        ini.forgetChanges();
        if (!entry) return 1;
        std::printf("%s\n", entry->value.c_str());
        return 0;
    }
    if (args[1] == "set" && args.size() == 5) {
        if (!ini.setValue(args[3], args[4], args[2], "")) {
            ini.forgetChanges();
            return 1;
        }
        return ini.save() ? 0 : 1;
    }
    // Loads the file and saves it straight back without an edit in between.
    if (args[1] == "load" && args.size() == 2) return ini.save() ? 0 : 1;
    ini.forgetChanges();
    return 2;
}

int rollbackCommand(const std::vector<std::string>& args) {
    tool::Hosts hosts;
    if (args.size() == 4 && args[0] == "save") {
        std::vector<FileInfo> list;
        if (!readList(args[2], list)) return 2;
        VXUPD::IniFile ini(args[1], &hosts.log);
        VXUPD::RollbackInfo info(ini, &hosts.log);
        const bool saved = info.save(list, args[3]);
        // A failed save may have changed part of the INI object already, so its pending changes
        // are dropped.
        if (!saved) ini.forgetChanges();
        return saved ? 0 : 1;
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "load") {
        VXUPD::IniFile ini(args[1], &hosts.log);
        ini.forgetChanges();
        VXUPD::RollbackInfo info(ini, &hosts.log, args.size() == 3 ? STRING(args[2]) : STRING());
        std::vector<FileInfo> list;
        const bool loaded = info.load(list);
        // Entries are listed even when load reports failure; the exit status carries that result.
        for (const FileInfo& entry : list) {
            std::string md5;
            // An entry without an MD5 leaves the last column empty, and the four tabs are still
            // printed.
            if (!entry.md5.empty()) {
                const VXUPD::Bytes text = VXUPD::base64EncodeBuffer(entry.md5.data(), entry.md5.size());
                md5 = reinterpret_cast<const char*>(text.data());
            }
            std::printf("%s\t%s\t%s\t%s\t%s\n", entry.fileName.c_str(), entry.relativeUrlPath.c_str(),
                        entry.localPath.c_str(), VXUPD::changeStatusName(entry.change.status).c_str(), md5.c_str());
        }
        return loaded ? 0 : 1;
    }
    return 2;
}

lyrupd::ToolCommand transaction("transaction", "LIST ROLLBACK [-r]", transactionCommand);
lyrupd::ToolCommand recover("recover", "ROLLBACK", recoverCommand);
lyrupd::ToolCommand ini("ini", "FILE get SECTION KEY | FILE set SECTION KEY VALUE | FILE load", iniCommand);
lyrupd::ToolCommand rollback("rollback", "save CONF LIST ROLLBACK | load CONF [ROLLBACK]", rollbackCommand);

}  // namespace
