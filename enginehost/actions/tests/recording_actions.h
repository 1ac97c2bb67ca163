// Actions objects that keep the notices they are told, and a scope that points
// TMP at a private folder so the command and list files can be watched.
#ifndef ENGINEHOST_ACTIONS_TESTS_RECORDING_ACTIONS_H
#define ENGINEHOST_ACTIONS_TESTS_RECORDING_ACTIONS_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "enginehost/actions/object_actions.h"

template <class Base>
class Recording : public Base {
public:
    void notify(const ActionNotice& notice) override { notices.push_back(notice); }
    std::vector<ActionNotice> notices;
};

class TmpScope {
public:
    explicit TmpScope(const std::string& folder) {
        if (const char* old = std::getenv("TMP")) m_Old = old, m_Had = true;
        ::setenv("TMP", folder.c_str(), 1);
    }
    ~TmpScope() {
        if (m_Had)
            ::setenv("TMP", m_Old.c_str(), 1);
        else
            ::unsetenv("TMP");
    }
    TmpScope(const TmpScope&) = delete;
    TmpScope& operator=(const TmpScope&) = delete;

private:
    std::string m_Old;
    bool m_Had = false;
};

inline std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

#endif
