/*
 * Finds a socket name for the actions server by making a private folder, creating a file in it
 * exclusively and removing that file again, so that only the name is kept. The destructor undoes
 * this, and removeLeftovers looks for the same name patterns in the temporary folder.
 */
#include "monitor/actions_socket.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/monitorerror.h"
#include "enginehost/tempfile/temp_names.h"

namespace {

const size_t NAME_SIZE = 4096;
const char* const FOLDER_PREFIX = "lyrmonitor.";
const char* const SOCKET_PREFIX = "mon";
// mkdtemp's six characters; the process id and at least four digits of a
// random number, in hexadecimal.
const size_t FOLDER_RANDOM = 6;
// One digit of process id and four random ones make the minimum of 5.
const size_t SOCKET_DIGITS_MIN = 5, SOCKET_DIGITS_MAX = 16;

}  // namespace

ActionsSocketName::~ActionsSocketName() {
    // The socket goes first, because rmdir removes only an empty folder.
    if (!m_Path.empty()) unlink(m_Path.c_str());
    if (!m_Folder.empty()) rmdir(m_Folder.c_str());
}

const std::string& ActionsSocketName::make() {
    std::string pattern = EngineHostTemp::temporaryFolder() + "/" + FOLDER_PREFIX + std::string(FOLDER_RANDOM, 'X');
    // mkdtemp writes the final name over the X's, so it needs a writable copy that ends in a zero
    // byte.
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (mkdtemp(folder.data()) == nullptr)
        throw MonitorError(0, "Cannot create temp file: " + pattern + " : " + std::strerror(errno));
    // Stored before the next step, so the destructor removes the folder even if that step throws.
    m_Folder = folder.data();
    char name[NAME_SIZE] = {0};
    int fd = EngineHostTemp::createExclusiveIn(m_Folder, SOCKET_PREFIX, "", name, sizeof name);
    if (fd < 0) throw MonitorError(0, std::string("Cannot create temp file: ") + name + " : " + std::strerror(errno));
    close(fd);
    // Binding a Unix socket fails when its name already exists.
    unlink(name);
    m_Path = name;
    return m_Path;
}

std::vector<LyrLeftovers::Outcome> ActionsSocketName::removeLeftovers() {
    using LyrLeftovers::followedBy;
    return LyrLeftovers::removeFolders(
        EngineHostTemp::temporaryFolder(),
        [](const std::string& name) {
            // The same bound twice: exactly six characters must follow the prefix.
            return followedBy(name, FOLDER_PREFIX, LyrLeftovers::LETTERS_AND_DIGITS, FOLDER_RANDOM, FOLDER_RANDOM);
        },
        [](const std::string& name) {
            return followedBy(name, SOCKET_PREFIX, LyrLeftovers::HEX_DIGITS, SOCKET_DIGITS_MIN, SOCKET_DIGITS_MAX);
        },
        ::geteuid());
}
