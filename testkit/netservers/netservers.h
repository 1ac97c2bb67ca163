// Loopback test servers for the network tests: each runs in the foreground as
// a child of the test, on a free 127.0.0.1 port, with its configuration, logs
// and pid file in a folder of the test; start() waits until the port answers,
// the destructor stops the server by its pid and reaps it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace netservers {

// A port nobody listens on at the moment of the call.
int freeLoopbackPort();
// Connects to 127.0.0.1:port until it answers, the process ends or the time is up.
bool waitForPort(int port, pid_t pid, int timeoutMs);
// The installed program, or empty.
std::string findProgram(const std::string& name);

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts argv with stdout and stderr in outputPath; false (with the reason in
    // error()) when the program is missing, ends early or its port stays closed.
    bool start(const std::vector<std::string>& argv, const std::string& outputPath, int port, int timeoutMs = 15000);
    // SIGTERM, then SIGKILL after two seconds; always reaps.
    void stop();
    pid_t pid() const { return m_Pid; }
    int port() const { return m_Port; }
    const std::string& error() const { return m_Error; }

private:
    pid_t m_Pid = -1;
    int m_Port = 0;
    std::string m_Error;
};

// nginx serving docroot: "/" keeps connections alive and answers ranges,
// "/noranges/" has max_ranges 0, "/slow/" a limit_rate of 64 KiB/s. The access
// log lines are "$connection $status $request_uri $body_bytes_sent".
class Nginx {
public:
    Nginx(const std::string& folder, const std::string& docroot);
    bool start();
    int port() const { return m_Process.port(); }
    // The access log's path, once every request answered so far is in it: nginx
    // writes a request's line just after the last byte of its answer, so a
    // client reading the log at once could miss it. A marker request (logged
    // in a log of its own) is answered after the earlier ones are written.
    std::string accessLog() const;
    const std::string& error() const { return m_Process.error(); }
    void stop() { m_Process.stop(); }

private:
    std::string m_Folder;
    std::string m_Docroot;
    ServerProcess m_Process;
};

// tinyproxy with BasicAuth user:password.
class Tinyproxy {
public:
    Tinyproxy(const std::string& folder, const std::string& user, const std::string& password);
    bool start();
    int port() const { return m_Process.port(); }
    const std::string& error() const { return m_Process.error(); }

private:
    std::string m_Folder;
    std::string m_User;
    std::string m_Password;
    ServerProcess m_Process;
};

// squid asking for Basic credentials checked by basic_ncsa_auth against an
// htpasswd file; nothing is cached.
class Squid {
public:
    Squid(const std::string& folder, const std::string& user, const std::string& password);
    bool start();
    int port() const { return m_Process.port(); }
    const std::string& error() const { return m_Process.error(); }

private:
    std::string m_Folder;
    std::string m_User;
    std::string m_Password;
    ServerProcess m_Process;
};

// vsftpd with anonymous read access to root, passive and active; every
// command and reply is logged to log().
class Vsftpd {
public:
    Vsftpd(const std::string& folder, const std::string& root);
    bool start();
    std::string log() const { return m_Folder + "/vsftpd.log"; }
    int port() const { return m_Process.port(); }
    const std::string& error() const { return m_Process.error(); }

private:
    std::string m_Folder;
    std::string m_Root;
    ServerProcess m_Process;
};

// lyrkit_httpstub with a script (see the stub's source); every request it reads
// is appended to record().
class HttpStub {
public:
    HttpStub(const std::string& folder, const std::string& program, const std::string& script);
    bool start();
    int port() const { return m_Process.port(); }
    std::string record() const { return m_Folder + "/requests.txt"; }
    const std::string& error() const { return m_Process.error(); }

private:
    std::string m_Folder;
    std::string m_Program;
    std::string m_Script;
    ServerProcess m_Process;
};

// lyrkit_ftpstub serving the files below root with a script (see the stub's
// source); every command it reads is appended to record().
class FtpStub {
public:
    FtpStub(const std::string& folder, const std::string& program, const std::string& script, const std::string& root);
    bool start();
    int port() const { return m_Process.port(); }
    std::string record() const { return m_Folder + "/commands.txt"; }
    const std::string& error() const { return m_Process.error(); }

private:
    std::string m_Folder;
    std::string m_Program;
    std::string m_Script;
    std::string m_Root;
    ServerProcess m_Process;
};

}  // namespace netservers
