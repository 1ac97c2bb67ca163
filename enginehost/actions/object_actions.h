// The two variants of actions: for a plain object, and for a container whose
// entries were scanned one by one. Both run configured command templates with
// macros that name the file and what was found in it.
#ifndef ENGINEHOST_ACTIONS_OBJECT_ACTIONS_H
#define ENGINEHOST_ACTIONS_OBJECT_ACTIONS_H

#include <string>

#include "enginehost/actions/lyr_actions.h"

class LyrActions_Object : public LyrActions {
public:
    virtual void onAction();
    // Macros: %FULLPATH%, %VIRUSNAME%, %FILENAME%. containerType is not used.
    virtual void runCommand(const std::string& command, const std::string& path, const FileVerdict& verdict,
                            const std::string& containerType);
};

class LyrActions_Container : public LyrActions {
public:
    virtual void onAction();
    // Macros: %FULLPATH%, %FILENAME%, %LIST% (a file listing the flagged
    // entries), %CONTAINERTYPE%.
    virtual void runCommand(const std::string& command, const std::string& path, const FileVerdict& verdict,
                            const std::string& containerType);
};

namespace ActionMacros {

// The folder part of path ("/" when it has none) and the name part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// The text quoted as one literal word for "/bin/sh".
std::string shellQuoted(const std::string& text);

}  // namespace ActionMacros

#endif
