// Configuration sources: INI files read into a parameter tree, later files laid
// over earlier ones.
#ifndef LYR_CONFIG_CONFIGINI_H
#define LYR_CONFIG_CONFIGINI_H

#include <cstdio>
#include <string>
#include <vector>

#include "config/configerror.h"
#include "config/params.h"

namespace LyrConfig {

class Config_Base {
public:
    virtual ~Config_Base() = default;
    virtual void load() = 0;
    virtual VXPARAM::Params& params() = 0;
};

class ConfigIni : public Config_Base {
public:
    explicit ConfigIni(const std::string& path);
    explicit ConfigIni(const std::vector<std::string>& paths);
    ~ConfigIni() override;

    ConfigIni(const ConfigIni&) = delete;
    ConfigIni& operator=(const ConfigIni&) = delete;

    // Reads the listed files in order; a failure stops at its file and the tree
    // keeps what the earlier files gave.
    void load() override;
    VXPARAM::Params& params() override { return m_Tree; }

    // Reads one file into the target tree.
    void parseFile(const std::string& path, VXPARAM::Params& target);

    // Bytes of one read; a longer line is handled as several lines.
    static const int LINE_BUFFER = 1024;

private:
    void closeFile();

    VXPARAM::Params m_Tree;
    std::vector<std::string> m_Files;
    FILE* m_File;
};

}  // namespace LyrConfig

#endif
