#include "base/pathguard.h"

#include "base/hostinterfaces.h"

namespace VXUPD {

namespace {

bool hasControlBreaks(const std::string& text) {
    for (char c : text)
        if (c == '\0' || c == '\r' || c == '\n') return true;
    return false;
}

// The folder form removes every "/.." literally ("/..." and "/..name" too), so any
// component that begins with ".." may climb once the path is normalised.
bool hasParentComponent(const std::string& path) {
    for (const std::string& component : splitStdString(path, "/\\"))
        if (component.compare(0, 2, "..") == 0) return true;
    return false;
}

}  // namespace

bool isSafeFileName(const STRING& name) {
    const std::string& text = name.value();
    if (text.empty() || text == "." || text == "..") return false;
    if (hasControlBreaks(text)) return false;
    return text.find_first_of("/\\") == std::string::npos;
}

bool isSafeRelativeUrlPath(const STRING& path) {
    return !hasControlBreaks(path.value()) && !hasParentComponent(path.value());
}

bool isFolderInside(const STRING& folder, const VariableTable& folderVariables) {
    if (hasControlBreaks(folder.value()) || hasParentComponent(folder.value())) return false;
    STRING normal = folder;
    normal.normalizePath();
    if (hasParentComponent(normal.value())) return false;
    for (const auto& variable : folderVariables) {
        STRING root = variable.second;
        if (root.empty() || hasControlBreaks(root.value())) continue;
        root.normalizePath();
        if (root == "/" || hasParentComponent(root.value())) continue;
        // Both end with '/', so a prefix match is a match by whole components.
        if (normal.value().compare(0, root.length(), root.value()) == 0) return true;
    }
    return false;
}

bool isSafeLocalFolder(const STRING& folder, CallbackInterface& callbacks, STRING* expanded, bool retranslation) {
    STRING path = folder;
    expandPathVariables(path, callbacks, retranslation);
    if (expanded) *expanded = path;
    return isFolderInside(path, callbacks.updaterSettings().folderVariables);
}

}  // namespace VXUPD
