// The requests through which control clients create, steer, inspect and
// delete on-demand scan tasks. The plain methods reach only the caller's
// own tasks; the root ones reach any user's task by its uid.
#ifndef LYR_MIDDLEWARE_SCANMETHODS_H
#define LYR_MIDDLEWARE_SCANMETHODS_H

#include "dispatcher.h"

class ODSAddTask : public ipc::Method {
public:
    explicit ODSAddTask(bool startAtOnce = true) : startAtOnce(startAtOnce) {}
    void call(Response& request, Response& answer) override;
    bool startAtOnce;
};

#define LYR_METHOD(Name)                                         \
    class Name : public ipc::Method {                            \
    public:                                                      \
        void call(Response& request, Response& answer) override; \
    }

LYR_METHOD(ODSChangeTask);
LYR_METHOD(ODSDelTask);
LYR_METHOD(ODSStopTask);
LYR_METHOD(ODSPauseTask);
LYR_METHOD(ODSCure);
LYR_METHOD(ODSContinueTask);
LYR_METHOD(ODSList);
LYR_METHOD(ODSGet);
LYR_METHOD(ODSRootStop);
LYR_METHOD(ODSRootList);
LYR_METHOD(ODSListExt);
LYR_METHOD(ODSRootGet);

#undef LYR_METHOD

// The factory of "ods-add": every request starts its scanner at once.
class ODSAddTaskFactory : public ipc::AbstractMethodsFactory {
public:
    std::shared_ptr<ipc::Method> create() override { return std::make_shared<ODSAddTask>(true); }
};

#endif
