// Update runs: starting the update program, its connection and its end.
#include "updaterun.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>

#include "manager.h"
#include "mydispatcher.h"
#include "programsettings.h"
#include "scannerstart.h"
#include "signaturesreader.h"
#include "textutils.h"

// Values are written without any escaping, one per line, so a line break inside one would start a
// new setting. UPDStart therefore checks the proxy parts and the region before they get here.
std::string updaterConfigText(const MiddlewareConfig& config, const UpdaterOptions& options) {
    std::ostringstream out;
    writeChildPathConfig(config, out);
    out << "[updater.path]\nAVBasesTestPath=" << MiddlewareSettings::AVBasesTestPath << "\n";
    // Only when set: an empty key would name no key file at all.
    if (!config.updaterOptions.RootKeyRegistry.empty())
        out << "RootKeyRegistry=" << config.updaterOptions.RootKeyRegistry << "\n";
    if (!config.updaterOptions.Signature5Key.empty())
        out << "Signature5Key=" << config.updaterOptions.Signature5Key << "\n";
    out << "BackUpPath=" << config.updaterOptions.BackUpPath << "\n\n";
    // UseProxy follows from the address alone: "px:3128" yields yes, an empty address yields no.
    out << "[updater.options]\nKeepSilent=no\nProxyAddress=" << options.proxyAddress << "\nUseProxy=";
    writeYesNo(out, !options.proxyAddress.empty());
    // The server URL settings stay off and empty; a chosen address reaches the program through the
    // -g argument in startUpdater.
    out << "\nUseUpdateServerUrl=no\nUseUpdateServerUrlOnly=no\nUpdateServerUrl=\nPostUpdateCmd="
           "\nRegionSettings="
        << options.region << "\nConnectTimeout=";
    // The update program takes 1 to 100000 seconds; an empty value keeps its
    // default, where any other number would fail every run at start.
    if (options.connectTimeout >= 1 && options.connectTimeout <= 100000) out << options.connectTimeout;
    out << "\nPassiveFtp=";
    writeYesNo(out, options.passiveFtp);
    out << "\nUseUpdateServerUrl=no\n[updater.report]\n";
    writeReportLines(out, config, "basefresh_middleware.log");
    out << '\n';
    return out.str();
}

void MyDispatcher::startUpdater(const UpdaterOptions& options) {
    UpdateState& state = updateState;
    // One run at a time: while a pid is set, the call returns without an error and leaves the
    // state of the current run alone.
    if (state.pid != 0) return;
    const time_t now = clock();
    state.startTime = now;
    // updaterExited reads this flag: if it is still false when the process ends, clients are told
    // that the program failed to start.
    state.reporting = false;
    state.completedFiles.clear();
    state.errCount = 0;
    state.critErrCount = 0;

    // It holds the proxy password: readable by root alone, gone after the run.
    std::string name;
    const int fd = createTemporaryFile(temporaryFolder + "LYRmid", name);
    if (fd < 0) throw ipc::Exception("failed to create tmporary file");
    registerTempFile(name);
    state.configFile = name;
    // The result is kept in a variable so that the descriptor is closed on success and failure
    // alike before the error is thrown.
    const bool written = writeWhole(fd, updaterConfigText(config, options));
    ::close(fd);
    if (!written) {
        removeTempFile(name);
        state.configFile.clear();
        throw ipc::Exception("failed to create tmporary file");
    }

    // Built before the fork so that the child has little left to do before exec. The result is the
    // program name, -c, the configuration file, optionally -g with the address, and the null
    // pointer execvp needs as its end mark.
    ArgVector args;
    args.pushString(baseName(MiddlewareSettings::BasefreshExe));
    args.push("-c");
    args.pushString(name);
    if (!state.updateUrl.empty()) {
        args.push("-g");
        args.pushString(state.updateUrl);
    }
    args.push(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        state.pid = 0;
        removeTempFile(name);
        state.configFile.clear();
        throw ipc::Exception("Failed to fork");
    }
    // If exec fails, _exit ends the child without running the exit handlers inherited from the
    // parent. Its status 0 keeps updaterExited from starting the signatures reader.
    if (pid == 0) {
        prepareChildForExec();
        ::execvp(MiddlewareSettings::BasefreshExe.c_str(), args.argv());
        ::_exit(0);
    }
    state.pid = pid;
    // The file name is captured by value, because state.configFile may belong to a later run by
    // the time this one is reaped.
    watchList.push_back(ChildProcess{
        now, pid, [this, name](pid_t reaped, int status) { updaterExited(reaped, status, name); }});
}

void MyDispatcher::killUpdater() {
    // The test matters: kill with pid 0 would signal the whole process group, this process
    // included. The pid stays set until the end of the run is noticed.
    if (updateState.pid != 0) ::kill(updateState.pid, SIGINT);
}

void MyDispatcher::updaterConnectionClosed() {
    UpdateState& state = updateState;
    const std::string name = state.configFile;
    // The pid is copied into the entry here because it is cleared at the end of this method.
    reapList.push_back(ChildProcess{
        clock(), state.pid, [this, name](pid_t reaped, int status) { updaterExited(reaped, status, name); }});
    if (state.errCount == 0) {
        Response stop(Response::KIND_EVENT, "basefresh_stop");
        stop.values.push_back(ipc::Value(static_cast<long>(clock())));
        broadcast(stop);
    }
    // Lets startUpdater accept a new run although the old process may not be reaped yet;
    // updaterExited compares pids for that reason.
    state.pid = 0;
}

void MyDispatcher::updaterExited(pid_t pid, int status, const std::string& configFile) {
    UpdateState& state = updateState;
    removeTempFile(configFile);
    // Cleared only if it still names this run's file, as a newer run has stored its own name
    // there.
    if (state.configFile == configFile) state.configFile.clear();
    // A newer run has started since: its state is not this run's to end.
    const bool newerRun = state.pid != 0 && state.pid != pid;
    if (!newerRun) {
        state.pid = 0;
        state.finishTime = clock();
        if (!state.reporting) {
            ipc::Struct error;
            error["error"] = ipc::Value("basefresh has failed to start");
            Response critical(Response::KIND_EVENT, "basefresh_critical");
            critical.values.push_back(ipc::Value(error));
            broadcast(critical);
        }
    }
    // Applies even if a newer run has begun, because it depends on this process's result alone.
    // The monitor is restarted only when one is connected, so an update does not start a stopped
    // monitor.
    if (status == 1) {
        startSignaturesReader();
        if (!monitorConnections.empty()) runMonitorScript(SCRIPT_RESTART);
    }
}

void MyDispatcher::startSignaturesReader() {
    std::unique_ptr<SignaturesReader> reader(new SignaturesReader(config.BasesPath));
    Manager::instance().addSocket(reader.get());
    reader.release();
}
