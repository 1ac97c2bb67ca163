// The dispatcher's side of the schedule: the heartbeat that drives it and
// the writer of its file.
#ifndef LYR_MIDDLEWARE_SCHEDULESTATE_H
#define LYR_MIDDLEWARE_SCHEDULESTATE_H

#include "filesaver.h"
#include "mydispatcher.h"

// Where the schedule file lives.
std::string schedulePath();

class SchedullerHeartBeat : public MyDispatcher::OnHeartBeat {
public:
    explicit SchedullerHeartBeat(MyDispatcher& dispatcher) : m_Dispatcher(dispatcher) {}
    void beat(time_t now) override { m_Dispatcher.beatSchedule(now); }

private:
    MyDispatcher& m_Dispatcher;
};

// A save of the schedule file: always the daemon's own, mode 0600, whoever
// owned the file before; tells the dispatcher when it is done.
class ScheduleSaver : public StringToFileSaver {
public:
    ScheduleSaver(MyDispatcher& owner, const std::string& target, const std::string& text);
    ~ScheduleSaver() override;

private:
    MyDispatcher& m_Owner;
};

#endif
