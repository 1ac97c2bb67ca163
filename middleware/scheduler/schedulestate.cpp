/*
 * Keeps the schedule file in step with the tasks in memory and runs the due tasks on the
 * heartbeat. One writer works at a time: scheduleSaver points at it, and a text built meanwhile
 * waits in pendingSchedule until a later beat finds the writer gone. The writer reports its result
 * from its destructor, which clears scheduleSaver and passes any failure to scheduleSaves.
 * finishStateWrites writes what is left without waiting for the poll loop.
 */
#include "schedulestate.h"

#include <iostream>
#include <memory>

#include "manager.h"
#include "programsettings.h"
#include "schedulefile.h"

std::string schedulePath() {
    return MiddlewareSettings::DirToStoreFiles + "/" + SCHEDULE_FILE_NAME;
}

ScheduleSaver::ScheduleSaver(MyDispatcher& owner, const std::string& target, const std::string& text)
    : StringToFileSaver(target, temporaryNameFor(target), text), m_Owner(owner) {
    keepTargetOwner = false;
}

ScheduleSaver::~ScheduleSaver() {
    // Must come before the report, since scheduleSaveDone reads failure() from this object.
    finish();
    m_Owner.scheduleSaveDone(this);
}

void MyDispatcher::loadSchedulerFile() {
    try {
        const std::string line = ::loadSchedulerFile(schedulePath(), scheduler, SCHEDULE_MAX_FRAME);
        if (!line.empty()) std::cout << line << std::endl;
    } catch (const std::exception& error) {
        std::cout << "schedule file " << schedulePath() << " not loaded: " << error.what() << std::endl;
    }
}

void MyDispatcher::saveScheduler() {
    std::string text;
    // The text is built before any save state changes, so a failure here leaves the running writer
    // and a waiting text as they were.
    try {
        text = scheduleFileText(scheduler);
    } catch (const ipc::Exception& error) {
        std::cout << "schedule not saved: " << error.what() << std::endl;
        return;
    }
    // The single waiting slot keeps the newest text: three saves during one write lead to one more
    // write, not three.
    if (scheduleSaver != nullptr) {
        pendingSchedule.swap(text);
        schedulePending = true;
        return;
    }
    startScheduleSave(text);
}

void MyDispatcher::startScheduleSave(const std::string& text) {
    scheduleSaves.started();
    std::unique_ptr<ScheduleSaver> saver(new ScheduleSaver(*this, schedulePath(), text));
    // Set before addSocket: if that throws, the unique_ptr frees the saver on return, and its
    // destructor finds this pointer and clears it. The release comes only after the manager has
    // taken the saver.
    scheduleSaver = saver.get();
    try {
        Manager::instance().addSocket(saver.get());
        saver.release();
    } catch (...) {
        // The writer could not start: its end tells why; the old file stays.
    }
}

void MyDispatcher::scheduleSaveDone(ScheduleSaver* saver) {
    // The saver made on the stack in finishStateWrites was never stored here, hence the
    // comparison.
    if (scheduleSaver == saver) scheduleSaver = nullptr;
    scheduleSaves.finished(schedulePath(), saver->failure(), clock());
}

void MyDispatcher::runDueTask(int id) {
    Scheduler::Task task;
    // A task deleted after it was marked due is skipped. Otherwise the executor gets a copy, which
    // is filed again under the same id and with its time not moved on here, so the regular run
    // stays.
    if (!scheduler.get(id, task)) return;
    scheduler.remove(id);
    try {
        if (scheduledExecutor) scheduledExecutor(task, true);
    } catch (const std::exception& error) {
        std::cout << "scheduled task " << id << " failed: " << error.what() << std::endl;
    }
    try {
        scheduler.add(task);
    } catch (const ipc::Exception& error) {
        std::cout << "scheduled task " << id << " dropped: " << error.what() << std::endl;
    }
}

void MyDispatcher::beatSchedule(time_t now) {
    std::set<int> due;
    // Swapped out first, so an id marked due while these tasks run waits for the next beat.
    due.swap(dueTaskIds);
    for (int id : due) runDueTask(id);
    // A re-armed task may still be due: a second walk in the same second
    // would run it twice.
    if (now % 60 == 0 && now / 60 != lastWalkMinute) {
        lastWalkMinute = now / 60;
        // Saved after a walk that ran tasks, or a restart would run them again.
        if (scheduler.fireDue(scheduledExecutor) > 0) saveScheduler();
    }
    // A waiting text goes out before a retry is considered; a retry builds a new text from the
    // current tasks.
    if (schedulePending && scheduleSaver == nullptr) {
        schedulePending = false;
        std::string text;
        text.swap(pendingSchedule);
        startScheduleSave(text);
    } else if (scheduleSaver == nullptr && scheduleSaves.due(now)) {
        saveScheduler();
    }
}

void MyDispatcher::finishStateWrites() {
    if (scheduleSaver != nullptr) {
        ScheduleSaver* saver = scheduleSaver;
        // The older text is written first and the waiting one last, so the newest is what stays in
        // the file.
        saver->writeNow();
        try {
            Manager::instance().remove(saver);
        } catch (const std::exception&) {
            // Not registered: it is freed where it was made.
        }
    }
    // With no text waiting but the last state not on disk, a new text is built for one more
    // attempt.
    if (!schedulePending && scheduleSaves.unsaved()) {
        try {
            pendingSchedule = scheduleFileText(scheduler);
            schedulePending = true;
        } catch (const ipc::Exception& error) {
            std::cout << "schedule not saved: " << error.what() << std::endl;
        }
    }
    if (schedulePending) {
        schedulePending = false;
        scheduleSaves.started();
        ScheduleSaver saver(*this, schedulePath(), pendingSchedule);
        saver.writeNow();
        pendingSchedule.clear();
    }
}

void MyDispatcher::expired(const Scheduler::Task& task) {
    scheduledTasks.eraseLeft(task.id);
}
