// The console scanner's action handlers: the actions of plain objects and of
// containers, each carried-out action also written to the scanner's log.
#ifndef LYRSCANNER_CONSOLE_CONSOLE_ACTIONS_H
#define LYRSCANNER_CONSOLE_CONSOLE_ACTIONS_H

#include <string>

#include "enginehost/actions/object_actions.h"

class LyrLog;

// The log line of a carried-out action (moved, executed, removed).
void logActionNotice(LyrLog* log, const ActionNotice& notice);

class LyrActions_Object_console : public LyrActions_Object {
public:
    LyrActions_Object_console(LyrLog* log, const std::string& backup) : m_Log(log) { backupFolder = backup; }
    void notify(const ActionNotice& notice) override { logActionNotice(m_Log, notice); }

private:
    LyrLog* m_Log;
};

class LyrActions_Container_console : public LyrActions_Container {
public:
    LyrActions_Container_console(LyrLog* log, const std::string& backup) : m_Log(log) { backupFolder = backup; }
    void notify(const ActionNotice& notice) override { logActionNotice(m_Log, notice); }

private:
    LyrLog* m_Log;
};

#endif
