// What the actions server reads of the monitor's configuration: the action
// configured for each kind of result and the backup folder.
#ifndef LYRENGINEHOST_ACTIONS_SERVER_ACTIONSVIEW_H
#define LYRENGINEHOST_ACTIONS_SERVER_ACTIONSVIEW_H

#include <string>

namespace LyrMonitor {

// One action key: the first word names the action, the rest is its argument.
struct ActionSetting {
    std::string action;
    std::string argument;
};

class ActionsView {
public:
    virtual ~ActionsView() = default;
    // The setting of a key of [monitor.actions] ("onsuspicion", "onwarning",
    // "onprotected", "oninfected", "oncorrupted", "onerror", "oncured");
    // empty for any other name.
    virtual ActionSetting actionSetting(const std::string& key) const = 0;
    // [monitor.path] backuppath; empty when not set.
    virtual std::string backupPath() const = 0;
};

}  // namespace LyrMonitor

#endif
