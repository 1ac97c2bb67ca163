// For a forked test child: dies by SIGKILL right before the n-th rename of the
// file transactions it runs, the moment an installed file would change (every
// file a transaction replaces takes two: its undo copy, then itself).
#pragma once

#include <signal.h>

#include <memory>
#include <string>

#include "files/transaction.h"

namespace updtest {

inline void killBeforeRename(int n) {
    auto renames = std::make_shared<int>(0);
    VXUPD::FileTransaction::setFaultHook([renames, n](const char* operation, const std::string&) {
        if (std::string(operation) == "rename" && ++*renames == n) ::raise(SIGKILL);
        return 0;
    });
}

}  // namespace updtest
