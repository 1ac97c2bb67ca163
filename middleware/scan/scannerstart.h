// What a scanner run is started with: its configuration text in the
// scanner's own INI form and the list of paths it is to scan.
#ifndef LYR_MIDDLEWARE_SCANNERSTART_H
#define LYR_MIDDLEWARE_SCANNERSTART_H

#include <sys/types.h>

#include <ostream>
#include <string>

#include "middlewareconfig.h"
#include "taskrecords.h"

// Creates a fresh file named prefix + a random part, exclusively, mode
// 0600, never through a link; -1 when none could be made.
int createTemporaryFile(const std::string& prefix, std::string& name);
// Whether a name in the temporary folder is one the middleware gives its
// children's files ("LYRmid" or "LYRmidF" and a 12-character random part).
bool isChildTemporaryName(const std::string& name);
bool writeWhole(int fd, const std::string& text);

// The ReportFileName and ReportLevel lines of a child's report section.
void writeReportLines(std::ostream& out, const MiddlewareConfig& config, const char* logName);

// "yes" or "no".
void writeYesNo(std::ostream& out, bool flag);

// The bases set name of a level: 1 extended, 2 redundant, 3 paranoid, else standard.
std::string avbasesSetName(int level);

// The [path] and [network] sections every child program reads.
void writeChildPathConfig(const MiddlewareConfig& config, std::ostream& out);

// The whole configuration file of a scanner run for the settings, for a
// task of the user owner: its report goes to the user's own folder.
std::string scannerConfigText(const MiddlewareConfig& config, const OdsSettings& settings, uid_t owner);

// The report of a user's scan tasks, "<ReportsDir>/<uid>/lyrscanner_middleware.log".
std::string scannerReportName(uid_t owner);

// Makes "<reportsDir>/<uid>" a folder of that user alone (0700), made by
// root and never reached through a link; throws std::runtime_error when
// the name is taken by anything else.
void prepareUserReportFolder(const std::string& reportsDir, uid_t owner, gid_t group);

// The list lines of one include entry: the path itself when it is to be
// walked or names a file, else the matching files directly in its folder.
void collectScanPaths(std::ostream& out, const OdsSettings::Include& include);

// True when a text the scanner's files carry holds CR, LF or NUL: such a
// value would add keys, sections or paths of its own.
bool holdsLineBreak(const std::string& text);
bool settingsHoldLineBreak(const OdsSettings& settings);

// Throws std::runtime_error when a scanner of the user could not reach the
// middleware because the system has no users' group (root's always can).
void requireUsersGroup(uid_t uid);

#endif
