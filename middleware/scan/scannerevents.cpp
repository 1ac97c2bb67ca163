/*
 * Applies events sent by child processes to the state kept in MyDispatcher, matching sender to
 * state by the pid on the event; an event whose pid matches nothing changes nothing. Scan events
 * update the task's counters, findings or state, and may be relayed to its owner through notify.
 * Update events change the one shared UpdateState and are not relayed here. The handlers depend on
 * event order: a file's begin event stores the size or name that its end event later uses. The two
 * functions at the end bind event names to handlers.
 */
#include "scannerevents.h"

#include <cstdint>
#include <memory>

#include "mydispatcher.h"

namespace {

using Task = std::shared_ptr<ODSInfo>;

// The task whose scanner sent the event, or none.
Task senderTask(const Response& event) {
    Task task;
    // Handlers learn of a miss from the pointer alone, so each of them tests it before touching
    // the task.
    MyDispatcher::instance().findTaskByPid(event.pid, task);
    return task;
}

// The event's first value as a struct; the value library throws otherwise.
const ipc::Value& payload(Response& event) {
    const ipc::Value& value = event[0];
    value.as<ipc::Struct>();
    return value;
}

void notify(const ODSInfo& task, const Response& event) {
    MyDispatcher::instance().notifyOwner(task, event);
}

// Files a name under the list that res selects. The values are compared whole, not as bits, so 20
// (16 + 4) matches no case and adds nothing. An empty name adds nothing either, though the
// caller's entry still stays in the task.
void addFinding(WarnFile& entry, int res, const std::string& name) {
    if (name.empty()) return;
    switch (res) {
        case 4:
        case 16:
        case 32:
            // Only a repeat of the last name is dropped: A, A, B, A is stored as A, B, A. The
            // other two lists keep repeats.
            if (entry.virus.empty() || entry.virus.back() != name) entry.virus.push_back(name);
            break;
        case 64:
            entry.warn.push_back(name);
            break;
        case 128:
            entry.susp.push_back(name);
            break;
        default:
            break;
    }
}

// The update state when the event comes from the update program the
// middleware started, else none.
UpdateState* updaterState(const Response& event) {
    UpdateState& state = MyDispatcher::instance().updateState;
    // The test for a positive pid keeps an event with pid 0 from matching while the stored pid is
    // 0.
    return (state.pid > 0 && event.pid == state.pid) ? &state : nullptr;
}

}  // namespace

void ODSHandleStart::handle(Response& event) {
    Task task = senderTask(event);
    if (!task) return;
    const ipc::Value& data = payload(event);
    task->total_dirs = data.member("dirs").as<int>();
    task->total_files = data.member("files").as<int>();
    // Byte totals are read as long long, since a scan can easily pass the 2 GiB that a 32-bit int
    // holds.
    task->total_size = data.member("total_size").as<long long>();
    notify(*task, event);
}

void ODSHandleFileBegin::handle(Response& event) {
    Task task = senderTask(event);
    if (!task) return;
    const ipc::Value& data = payload(event);
    // Kept until the file ends, when fileEnded adds it to scanned_size.
    task->current.size = data.member("size").as<long long>();
    task->current.name = data.member("file").as<std::string>();
    task->current.started = data.member("t").as<long>();
    notify(*task, event);
}

void ODSHandleFileProgress::handle(Response& event) {
    Task task = senderTask(event);
    if (!task) return;
    // Relayed before the payload is examined, so the owner also gets results with res 0, for which
    // the handler stores nothing.
    notify(*task, event);
    ++task->scanned_objects;
    const ipc::Value& data = payload(event);
    if (data.member("res").as<int>() == 0) return;
    const std::string& object = data.member("object").as<std::string>();
    // Consecutive findings in one object share an entry, which keeps the res and time of the
    // first. For "a.zip" with res 4 "X" and then res 64 "Y", the entry has res 4, virus X and warn
    // Y. Only the last entry is compared, so a finding in another object in between starts a new
    // entry for "a.zip".
    if (!task->warned.empty() && task->warned.back().name == object) {
        addFinding(task->warned.back(), data.member("res").as<int>(), data.member("virus").as<std::string>());
        return;
    }
    WarnFile entry;
    entry.name = object;
    entry.res = data.member("res").as<int>();
    entry.when = data.member("t").as<long>();
    addFinding(entry, data.member("res").as<int>(), data.member("virus").as<std::string>());
    task->warned.push_back(entry);
}

namespace {

// A file has ended: its size counts as scanned.
void fileEnded(ODSInfo& task) {
    task.scanned_size += task.current.size;
    ++task.scanned_files;
    // Cleared so that another end event without a new begin event adds no bytes a second time; the
    // file count still rises.
    task.current.size = 0;
}

}  // namespace

void ODSHandleFileDone::handle(Response& event) {
    Task task = senderTask(event);
    if (!task) return;
    fileEnded(*task);
    ++task->scanned_objects;
    notify(*task, event);
}

// A file that failed counts in files and bytes, so progress can still reach the totals, but unlike
// a finished one it adds nothing to scanned_objects.
void ODSHandleScanError::handle(Response& event) {
    Task task = senderTask(event);
    if (!task) return;
    fileEnded(*task);
    notify(*task, event);
}

void ODSHandleScanObject::handle(Response& event) {
    Task task = senderTask(event);
    if (task) notify(*task, event);
}

void ODSHandleAsk::handle(Response& event) {
    Task task = senderTask(event);
    // Without a connection there is no way to send an answer back, so the question is dropped.
    if (!task || task->connection == nullptr) return;
    if (task->settings.ask_gui) {
        // The question stays open from here until ODSCure sends the answer and sets RUNNING again.
        // The state is set before the owner is told, so that a reply finds the task in ASKING.
        task->state = ODSInfo::ASKING;
        task->makeAskEvent();
        // The owner gets the event built by makeAskEvent and kept in the task, not the one the
        // scanner sent.
        notify(*task, task->event);
    } else {
        // The settings already hold the decision, so the scanner is answered at once and the state
        // does not change.
        MyDispatcher::answerAskCure(task->connection, task->settings.cure, task->settings.remove_on_curefail);
    }
}

void ODSError::handle(Response& event) {
    const std::string text = event[0].as<std::string>();
    Task task = senderTask(event);
    if (!task) return;
    task->failure = true;
    // Takes back an earlier finish event: a run that reported an error does not count as finished.
    task->finished = false;
    // The relayed event is rebuilt with the same name, the text and the task id, so the owner can
    // tell which scan failed: "no bases" from task 7 arrives as ["no bases", 7].
    Response relayed(Response::KIND_EVENT, event.name);
    relayed.values.push_back(ipc::Value(text));
    relayed.values.push_back(ipc::Value(task->id));
    notify(*task, relayed);
}

void ODSHandleFinish::handle(Response& event) {
    Task task = senderTask(event);
    // Sets only the flag; the state and pid are left as they are. startScanner clears the flag for
    // the next run.
    if (task) task->finished = true;
}

void UPDProgress::handle(Response& event) {
    UpdateState* state = updaterState(event);
    if (state == nullptr) return;
    const ipc::Value& data = payload(event);
    state->fullSize = data.member("full_size").as<int>();
    state->loadSize = data.member("load_size").as<int>();
    state->percent = data.member("percent").as<int>();
}

void UPDSource::handle(Response& event) {
    UpdateState* state = updaterState(event);
    // The empty event is ruled out first because payload reads the first value.
    if (state == nullptr || event.values.empty()) return;
    state->sourceUrl = payload(event).member("url").as<std::string>();
}

void UPDFileStart::handle(Response& event) {
    UpdateState* state = updaterState(event);
    if (state != nullptr) state->currentFile = payload(event).member("file_name").as<std::string>();
}

void UPDFileDone::handle(Response& event) {
    UpdateState* state = updaterState(event);
    if (state == nullptr) return;
    // The event's own values are not read: the name comes from the preceding file start event.
    state->completedFiles.push_back(state->currentFile);
    state->currentFile.clear();
}

// The download begins again, so sizes and file names are dropped, while the source URL and both
// error counts carry over.
void UPDRestart::handle(Response& event) {
    UpdateState* state = updaterState(event);
    if (state == nullptr) return;
    state->fullSize = 0;
    state->loadSize = 0;
    state->completedFiles.clear();
    state->currentFile.clear();
}

void UPDError::handle(Response& event) {
    UpdateState* state = updaterState(event);
    // Only the number of errors is kept, not their text, and an event without values is not
    // counted.
    if (state != nullptr && !event.values.empty()) ++state->errCount;
}

void UPDCritical::handle(Response& event) {
    UpdateState* state = updaterState(event);
    if (state != nullptr && !event.values.empty()) ++state->critErrCount;
}

// The names must match what the scanner sends, letter for letter; renaming one here alone would
// cut its handler off.
void registerScannerEvents(ipc::Dispatcher& dispatcher) {
    dispatcher.registerEvent<ODSHandleStart>("scanner_start");
    dispatcher.registerEvent<ODSHandleFileBegin>("scanner_scan_file");
    dispatcher.registerEvent<ODSHandleFileProgress>("scanner_progress");
    dispatcher.registerEvent<ODSHandleFileDone>("scanner_scan_done");
    dispatcher.registerEvent<ODSHandleScanError>("scanner_scan_error");
    dispatcher.registerEvent<ODSHandleScanObject>("scanner_scan_object");
    dispatcher.registerEvent<ODSHandleAsk>("scanner_ask_cure");
    dispatcher.registerEvent<ODSError>("scanner_error");
    dispatcher.registerEvent<ODSHandleFinish>("scanner_finish");
}

void registerUpdaterEvents(ipc::Dispatcher& dispatcher) {
    dispatcher.registerEvent<UPDProgress>("basefresh_progress");
    dispatcher.registerEvent<UPDSource>("basefresh_upd_source");
    dispatcher.registerEvent<UPDFileStart>("basefresh_file_start");
    dispatcher.registerEvent<UPDFileDone>("basefresh_file_done");
    dispatcher.registerEvent<UPDRestart>("basefresh_restart");
    dispatcher.registerEvent<UPDError>("basefresh_error");
    dispatcher.registerEvent<UPDCritical>("basefresh_critical");
}
