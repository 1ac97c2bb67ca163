// The schedule methods of the control clients: add, get, delete, change,
// run now and list scheduled tasks. A user sees and edits only the tasks
// it owns (another's counts as not found); root sees and edits all.
#ifndef LYR_MIDDLEWARE_SCHEDMETHODS_H
#define LYR_MIDDLEWARE_SCHEDMETHODS_H

#include "dispatcher.h"

class SchedAdd : public ipc::Method {
public:
    void call(Response& request, Response& answer) override;
};

class SchedGet : public ipc::Method {
public:
    void call(Response& request, Response& answer) override;
};

class SchedDel : public ipc::Method {
public:
    void call(Response& request, Response& answer) override;
};

class SchedChange : public ipc::Method {
public:
    void call(Response& request, Response& answer) override;
};

class SchedExec : public ipc::Method {
public:
    void call(Response& request, Response& answer) override;
};

class SchedList : public ipc::Method {
public:
    void call(Response& request, Response& answer) override;
};

class SchedListExt : public ipc::Method {
public:
    void call(Response& request, Response& answer) override;
};

// "sched-add" … "sched-list-ext", in the table's order.
void registerScheduleMethods(ipc::Dispatcher& dispatcher);

#endif
