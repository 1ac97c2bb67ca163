/*
 * Runs server programs and stubs on loopback ports and gives each test a port that already
 * answers. Each wrapper's start() prepares its folder and passes startOnFreePort a callback that
 * turns a port into a command line, for the real servers after writing that port into a
 * configuration file. ServerProcess::start then forks, executes the program and polls the port
 * with waitForPort; on failure the callback runs again with another port. stop() signals the pid
 * kept there, so the command line or configuration must hold the server in the foreground.
 */
#include "netservers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "testsupport/program.h"

namespace netservers {

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Three tries with a fresh port each: another program may take the port
// between our probe and the server's bind.
bool startOnFreePort(ServerProcess& process, const std::function<std::vector<std::string>(int port)>& prepare,
                     const std::string& outputPath) {
    // Each try calls prepare again because the port is part of the command line or the
    // configuration file. After the third failure process.error() holds the reason of the last
    // start.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = freeLoopbackPort();
        if (port <= 0) continue;
        const std::vector<std::string> argv = prepare(port);
        if (argv.empty()) return false;
        if (process.start(argv, outputPath, port)) return true;
    }
    return false;
}

}  // namespace

// Binding to port 0 makes the kernel choose an unused port, which getsockname reads back. The
// socket is closed before the return, so nothing reserves the port. Any failure gives -1.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Polls with real connections, so a server may log the successful probe; Vsftpd::start has to
// allow for that.
bool waitForPort(int port, pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up) return true;
        // WNOHANG returns 0 while the child runs and its pid once it has ended, so a server that
        // exits at once does not use up the whole timeout. A pid of 0 or less turns the check off.
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Searches four fixed folders in this order and ignores PATH. ServerProcess::start needs a full
// path because execv does not search PATH either; it refuses an empty one.
std::string findProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
}

bool ServerProcess::start(const std::vector<std::string>& argv, const std::string& outputPath, int port,
                          int timeoutMs) {
    // One object owns at most one child: an earlier server is ended before its pid is overwritten.
    stop();
    m_Error.clear();
    if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0) {
        m_Error = "program not installed: " + (argv.empty() ? std::string("?") : argv[0]) +
                  " (./suite setup installs it)";
        return false;
    }
    // The pointers lead into the strings of argv, and execv needs the closing null. Building the
    // list before the fork spares the child any allocation, which could hang on a lock that
    // another thread of the test held at the fork.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        m_Error = "fork failed";
        return false;
    }
    // The child leaves through _exit to skip the exit handlers and stdio buffers copied from the
    // test. Its process group has its own pid as number, which is how stop() reaches helpers
    // through -m_Pid.
    if (child == 0) {
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (out < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
        ::setpgid(0, 0);
        // A test that dies without stopping its server takes the server with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // Recorded before the wait, so that stop() can end a child whose port never opened.
    m_Pid = child;
    m_Port = port;
    if (!waitForPort(port, child, timeoutMs)) {
        m_Error = argv[0] + " did not open port " + std::to_string(port) + ": " + testsupport::readFile(outputPath);
        stop();
        return false;
    }
    return true;
}

void ServerProcess::stop() {
    // Without this test kill would get -1 and signal every process the test may signal. It also
    // makes a repeated stop(), such as the destructor's, do nothing.
    if (m_Pid <= 0) return;
    ::kill(m_Pid, SIGTERM);
    if (testsupport::reapWithin(m_Pid, 2000) == 128 + SIGKILL) {
        // reapWithin killed the server itself; its helpers share its group.
    }
    ::kill(-m_Pid, SIGKILL);  // helpers the server started (squid's authenticators)
    // Once the child is reaped, the system may give its number to an unrelated process.
    m_Pid = -1;
}

Nginx::Nginx(const std::string& folder, const std::string& docroot) : m_Folder(folder), m_Docroot(docroot) {}

// The tmp folder has to exist first, because nginx creates only the last level of paths such as
// tmp/body. A folder left from an earlier start is used again.
bool Nginx::start() {
    ::mkdir(m_Folder.c_str(), 0755);
    ::mkdir((m_Folder + "/tmp").c_str(), 0755);
    const std::string program = findProgram("nginx");
    return startOnFreePort(
        m_Process,
        [&](int port) {
            const std::string& f = m_Folder;
            // With daemon and master_process off, the forked pid is the server itself and one
            // process writes the log lines, which accessLog() builds on.
            writeText(f + "/nginx.conf",
                      "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                      "pid " + f + "/nginx.pid;\nerror_log " + f + "/error.log info;\n"
                      "events { worker_connections 64; }\n"
                      "http {\n"
                      "  default_type application/octet-stream;\n"
                      "  log_format conn '$connection $status $request_uri $body_bytes_sent';\n"
                      "  access_log " + f + "/access.log conn;\n"
                      "  client_body_temp_path " + f + "/tmp/body;\n"
                      "  proxy_temp_path " + f + "/tmp/proxy;\n"
                      "  fastcgi_temp_path " + f + "/tmp/fastcgi;\n"
                      "  uwsgi_temp_path " + f + "/tmp/uwsgi;\n"
                      "  scgi_temp_path " + f + "/tmp/scgi;\n"
                      "  sendfile on;\n  keepalive_timeout 60;\n  keepalive_requests 10000;\n"
                      "  server {\n"
                      "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
                      "    root " + m_Docroot + ";\n"
                      "    location /noranges/ { max_ranges 0; }\n"
                      "    location /slow/ { limit_rate 64k; }\n"
                      "    location = /__logged { access_log " + f + "/marker.log conn; return 204; }\n"
                      "  }\n}\n");
            // -e covers messages written before the configuration is read, which would otherwise
            // go to the built-in log path.
            return std::vector<std::string>{program, "-e", f + "/error.log", "-p", f, "-c", f + "/nginx.conf"};
        },
        m_Folder + "/nginx.out");
}

// The wait is a best effort: if the server is not running, gives no answer or does not log the
// marker within five seconds, the path is returned all the same.
std::string Nginx::accessLog() const {
    const std::string path = m_Folder + "/access.log";
    if (m_Process.pid() <= 0) return path;
    static unsigned counter = 0;
    // Pid and counter make each marker unique: the second call in process 4711 asks for n=4711.2.
    // The exact location still matches, since nginx compares it without the query string.
    const std::string marker = "/__logged?n=" + std::to_string(::getpid()) + "." + std::to_string(++counter);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return path;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(m_Process.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // HTTP/1.0 without keep-alive makes nginx close the connection after its answer, which
        // ends the recv loop; otherwise the loop would last until the receive timeout.
        const std::string request = "GET " + marker + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buffer[512];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answered = true;
        }
    }
    ::close(fd);
    if (!answered) return path;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream log(m_Folder + "/marker.log");
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        // The log format puts a space after $request_uri; without it n=4711.1 would also match the
        // line of n=4711.12.
        if (text.find(marker + " ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return path;
}

Tinyproxy::Tinyproxy(const std::string& folder, const std::string& user, const std::string& password)
    : m_Folder(folder), m_User(user), m_Password(password) {}

bool Tinyproxy::start() {
    ::mkdir(m_Folder.c_str(), 0755);
    const std::string program = findProgram("tinyproxy");
    return startOnFreePort(
        m_Process,
        [&](int port) {
            const std::string& f = m_Folder;
            writeText(f + "/tinyproxy.conf",
                      "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\n"
                      "LogLevel Info\nMaxClients 16\nAllow 127.0.0.1\nDisableViaHeader Yes\n"
                      "BasicAuth " + m_User + " " + m_Password + "\n");
            return std::vector<std::string>{program, "-d", "-c", f + "/tinyproxy.conf"};
        },
        m_Folder + "/tinyproxy.out");
}

Squid::Squid(const std::string& folder, const std::string& user, const std::string& password)
    : m_Folder(folder), m_User(user), m_Password(password) {}

bool Squid::start() {
    // squid drops to the user "proxy": its folder and the test folder above it
    // must let that user in.
    ::mkdir(m_Folder.c_str(), 0755);
    // Cuts the last path component: /tmp/t1/squid gives /tmp/t1. Mode 0711 lets other users pass
    // through that folder without listing it.
    const std::string parent = m_Folder.substr(0, m_Folder.rfind('/'));
    ::chmod(parent.c_str(), 0711);
    if (const passwd* proxy = ::getpwnam("proxy")) {
        if (::chown(m_Folder.c_str(), proxy->pw_uid, proxy->pw_gid) != 0) return false;
    }
    const std::string htpasswd = findProgram("htpasswd");
    const std::string passwdFile = m_Folder + "/passwd";
    testsupport::ProgramOptions options;
    options.folder = m_Folder;
    options.timeoutMs = 10000;
    // Made once, as the credentials do not depend on the port. -c creates the file anew and -b
    // takes the password from the command line instead of asking. Mode 0644 then lets the
    // authenticator read it as another user.
    const testsupport::ProgramRun made =
        testsupport::runProgram({htpasswd, "-b", "-c", passwdFile, m_User, m_Password}, options);
    if (made.status != 0) return false;
    ::chmod(passwdFile.c_str(), 0644);
    const std::string program = findProgram("squid");
    return startOnFreePort(
        m_Process,
        [&](int port) {
            const std::string& f = m_Folder;
            // The first http_access rule that matches decides: a loopback client with valid
            // credentials passes, anything else is denied. With a shutdown_lifetime of 0 squid
            // does not wait for open connections on SIGTERM, which suits the two seconds stop()
            // allows.
            writeText(f + "/squid.conf",
                      "http_port 127.0.0.1:" + std::to_string(port) + "\n"
                      "pid_filename " + f + "/squid.pid\n"
                      "cache_log " + f + "/cache.log\n"
                      "access_log stdio:" + f + "/access.log\n"
                      "cache_store_log none\ncache deny all\ncoredump_dir " + f + "\n"
                      "shutdown_lifetime 0 seconds\nnetdb_filename none\npinger_enable off\n"
                      "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + passwdFile + "\n"
                      "auth_param basic children 1 startup=1 idle=1\n"
                      "auth_param basic realm lyrtest\n"
                      "acl authed proxy_auth REQUIRED\n"
                      "acl Safe_ports port 1-65535\n"
                      "http_access allow localhost authed\nhttp_access deny all\n"
                      "ftp_passive on\n");
            return std::vector<std::string>{program, "-N", "-f", f + "/squid.conf"};
        },
        m_Folder + "/squid.out");
}

Vsftpd::Vsftpd(const std::string& folder, const std::string& root) : m_Folder(folder), m_Root(root) {}

bool Vsftpd::start() {
    ::mkdir(m_Folder.c_str(), 0755);
    ::mkdir((m_Folder + "/empty").c_str(), 0755);
    const std::string program = findProgram("vsftpd");
    const bool started = startOnFreePort(
        m_Process,
        [&](int port) {
            const std::string& f = m_Folder;
            // background=NO keeps vsftpd attached to the test, and secure_chroot_dir needs the
            // empty directory made above.
            writeText(f + "/vsftpd.conf",
                      "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
                          "\nbackground=NO\nanonymous_enable=YES\nno_anon_password=NO\nlocal_enable=NO\n"
                          "write_enable=NO\nanon_root=" + m_Root + "\nsecure_chroot_dir=" + f + "/empty\n"
                          "ftp_username=ftp\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                          "pasv_enable=YES\npasv_address=127.0.0.1\nconnect_from_port_20=NO\n"
                          "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" + f + "/vsftpd.log\n"
                          "run_as_launching_user=NO\n");
            return std::vector<std::string>{program, f + "/vsftpd.conf"};
        },
        m_Folder + "/vsftpd.out");
    if (!started) return false;
    // The port probe is a connection too, logged by the server's own child a
    // moment later: wait for its line so that a test reading the log from
    // its start sees only its own connections.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A log that does not exist yet reads as empty text and the loop goes on. Without a CONNECT
    // line in five seconds start() still succeeds, since the port has answered.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(log());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("CONNECT") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

HttpStub::HttpStub(const std::string& folder, const std::string& program, const std::string& script)
    : m_Folder(folder), m_Program(program), m_Script(script) {}

bool HttpStub::start() {
    ::mkdir(m_Folder.c_str(), 0755);
    // Written once, because the script is the same for every port; the port itself travels as an
    // argument.
    writeText(m_Folder + "/script.txt", m_Script);
    return startOnFreePort(
        m_Process,
        [&](int port) {
            return std::vector<std::string>{m_Program, std::to_string(port), m_Folder + "/script.txt", record()};
        },
        m_Folder + "/stub.out");
}

FtpStub::FtpStub(const std::string& folder, const std::string& program, const std::string& script,
                 const std::string& root)
    : m_Folder(folder), m_Program(program), m_Script(script), m_Root(root) {}

bool FtpStub::start() {
    ::mkdir(m_Folder.c_str(), 0755);
    writeText(m_Folder + "/script.txt", m_Script);
    return startOnFreePort(
        m_Process,
        [&](int port) {
            // The stub takes its arguments by position, with root last.
            return std::vector<std::string>{m_Program, std::to_string(port), m_Folder + "/script.txt", record(), m_Root};
        },
        m_Folder + "/stub.out");
}

}  // namespace netservers
