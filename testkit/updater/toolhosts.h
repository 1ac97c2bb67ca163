// The recording hosts of lyrupd_tool: every host call goes to stderr at once,
// and the folder variables given with -v fill the settings.
#pragma once

#include <cstdio>

#include "commands.h"
#include "recordinghosts.h"

namespace tool {

struct Hosts {
    Hosts() : recorder(stderr), log(recorder), journal(recorder), callbacks(recorder, &log) {
        for (const auto& variable : lyrupd::folderVariables())
            callbacks.settings.folderVariables.emplace_back(variable.first, variable.second);
    }
    updtest::Recorder recorder;
    updtest::RecordingLog log;
    updtest::RecordingJournal journal;
    updtest::RecordingCallbacks callbacks;
};

}  // namespace tool
