#include "monitor/actions_socket.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/monitorerror.h"
#include "enginehost/tempfile/temp_names.h"

namespace {

const size_t NAME_SIZE = 4096;

}  // namespace

ActionsSocketName::~ActionsSocketName() {
    if (!m_Path.empty()) unlink(m_Path.c_str());
    if (!m_Folder.empty()) rmdir(m_Folder.c_str());
}

const std::string& ActionsSocketName::make() {
    std::string pattern = EngineHostTemp::temporaryFolder() + "/lyrmonitor.XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (mkdtemp(folder.data()) == nullptr)
        throw MonitorError(0, "Cannot create temp file: " + pattern + " : " + std::strerror(errno));
    m_Folder = folder.data();
    char name[NAME_SIZE] = {0};
    int fd = EngineHostTemp::createExclusiveIn(m_Folder, "mon", "", name, sizeof name);
    if (fd < 0) throw MonitorError(0, std::string("Cannot create temp file: ") + name + " : " + std::strerror(errno));
    close(fd);
    unlink(name);
    m_Path = name;
    return m_Path;
}
