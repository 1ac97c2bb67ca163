/*
 * Fills a configured command template with details of a scanned file and hands the finished text
 * to exec. A runCommand first refuses templates holding a macro its variant cannot fill, then
 * expands the rest in one pass with shell-quoted values, then applies the user macros, and runs
 * the result last. For a container, the flagged entries can be passed in a temporary list file,
 * which lives just as long as the command needs it. Failures on the way are thrown as
 * LyrActions::Error.
 */
#include "enginehost/actions/object_actions.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "enginehost/actions/file_copy.h"
#include "wrapper/scan_options.h"

namespace ActionMacros {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b.com" gives "/a" here and "b.com" from nameOf.
    return slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot stand inside a single-quoted shell word, so the word is closed, an
        // escaped quote added and the word opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace ActionMacros

namespace {

const char* const FULLPATH = "%FULLPATH%";
const char* const VIRUSNAME = "%VIRUSNAME%";
const char* const FILENAME = "%FILENAME%";
const char* const LIST = "%LIST%";
const char* const CONTAINERTYPE = "%CONTAINERTYPE%";

// Entries that go into the %LIST% file: infected, partly cured, warning, suspicious.
const int LISTED_FLAGS = LYRAV_R_INFECTED | LYRAV_R_PARTLY_CURED | LYRAV_R_WARNING | LYRAV_R_SUSPICIOUS;

using Macros = std::vector<std::pair<const char*, std::string>>;

// One pass over the template: every macro name is replaced by its quoted
// value, and inserted text is never searched again.
std::string expand(const std::string& command, const Macros& macros) {
    std::string out;
    size_t at = 0;
    while (at < command.size()) {
        bool replaced = false;
        for (const auto& macro : macros) {
            const size_t length = std::strlen(macro.first);
            if (command.compare(at, length, macro.first) == 0) {
                out += ActionMacros::shellQuoted(macro.second);
                at += length;
                replaced = true;
                break;
            }
        }
        // Steps over one character only, so a macro starting right after a stray '%' is still
        // found: "50%%FILENAME%" keeps "50%" and then gets the quoted name.
        if (!replaced) out += command[at++];
    }
    return out;
}

bool holds(const std::string& command, const char* macro) { return command.find(macro) != std::string::npos; }

// The %LIST% file of a container command; removed with this object.
class ListFile {
public:
    explicit ListFile(const FileVerdict& verdict) {
        char name[4096];
        int fd = createTempFile(name, sizeof name);
        if (fd < 0) throw LyrActions::Error(LyrActions::Error::EXEC, std::strerror(errno));
        m_Path = name;
        std::string lines;
        for (const auto& object : verdict.objects)
            if (object.flags & LISTED_FLAGS) lines += object.detection + "\t" + object.name + "\n";
        const bool written = ActionFiles::writeAll(fd, lines.data(), lines.size());
        // Kept before close and unlink, either of which may change errno.
        const int writeError = errno;
        ::close(fd);
        // The destructor does not run for an object whose constructor throws, so the file has to
        // be removed here.
        if (!written) {
            ::unlink(m_Path.c_str());
            throw LyrActions::Error(LyrActions::Error::EXEC, std::strerror(writeError));
        }
    }
    ~ListFile() { ::unlink(m_Path.c_str()); }
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    const std::string& path() const { return m_Path; }

private:
    std::string m_Path;
};

}  // namespace

void LyrActions_Object::onAction() {}

void LyrActions_Object::runCommand(const std::string& command, const std::string& path, const FileVerdict& verdict,
                                   const std::string&) {
    // These two belong to the container variant. Refusing them before anything runs keeps the bare
    // macro text from reaching the shell.
    for (const char* wrong : {LIST, CONTAINERTYPE})
        if (holds(command, wrong)) throw Error(Error::SYNTAX, wrong);
    // Only the first object's detection is used. An empty verdict puts '' into the command, which
    // is still one (empty) word.
    const std::string virus = verdict.objects.empty() ? std::string() : verdict.objects.front().detection;
    std::string expanded = expand(command, {{FULLPATH, ActionMacros::folderOf(path)},
                                            {VIRUSNAME, virus},
                                            {FILENAME, ActionMacros::nameOf(path)}});
    expandUserMacros(expanded);
    exec(expanded, path);
}

void LyrActions_Container::onAction() {}

void LyrActions_Container::runCommand(const std::string& command, const std::string& path,
                                      const FileVerdict& verdict, const std::string& containerType) {
    if (holds(command, VIRUSNAME)) throw Error(Error::SYNTAX, VIRUSNAME);
    // Declared at function level so that the file is still there while exec runs; it is removed on
    // return and also when exec throws.
    std::unique_ptr<ListFile> list;
    // The temporary file is made only for a template that asks for it; otherwise the empty value
    // given below is never inserted.
    if (holds(command, LIST)) list = std::make_unique<ListFile>(verdict);
    std::string expanded = expand(command, {{FULLPATH, ActionMacros::folderOf(path)},
                                            {FILENAME, ActionMacros::nameOf(path)},
                                            {LIST, list ? list->path() : std::string()},
                                            {CONTAINERTYPE, containerType}});
    expandUserMacros(expanded);
    exec(expanded, path);
}
