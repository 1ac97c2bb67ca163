// The registry every received message ends in: one method per request
// name, a list of handlers per event name, and the sentinels that see every
// request and event before its handlers. Each request gets exactly one
// answer under its own name; events are never answered.
#ifndef LYR_MIDDLEWARE_DISPATCHER_H
#define LYR_MIDDLEWARE_DISPATCHER_H

#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "ipc/exception.h"
#include "ipc/response.h"

class WriteSocket;

namespace ipc {

class Method {
public:
    virtual void call(Response& request, Response& answer) = 0;
    virtual ~Method() {}
};

class EventHandler {
public:
    virtual void handle(Response& event) = 0;
    virtual ~EventHandler() {}
};

class Sentinel {
public:
    // Throws to refuse the message.
    virtual void check(Response& message, Response& answer) = 0;
    virtual ~Sentinel() {}
};

class AbstractMethodsFactory {
public:
    virtual std::shared_ptr<Method> create() = 0;
    virtual ~AbstractMethodsFactory() {}
};

class AbstractEventsFactory {
public:
    virtual std::shared_ptr<EventHandler> create() = 0;
    virtual ~AbstractEventsFactory() {}
};

template <class M>
class MethodsFactory : public AbstractMethodsFactory {
public:
    std::shared_ptr<Method> create() override { return std::make_shared<M>(); }
};

template <class H>
class EventsFactory : public AbstractEventsFactory {
public:
    std::shared_ptr<EventHandler> create() override { return std::make_shared<H>(); }
};

class Dispatcher {
public:
    Dispatcher() = default;
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    template <class M>
    void registerMethod(const std::string& name) {
        if (m_Methods.count(name) != 0) throw Exception("Trying to register method twice: " + name);
        std::unique_ptr<AbstractMethodsFactory> factory(new MethodsFactory<M>());
        m_Methods[name] = factory.release();
    }
    // Takes a factory of its own, for methods whose factory sets them up.
    void registerMethodFactory(const std::string& name, AbstractMethodsFactory* factory);

    template <class H>
    void registerEvent(const std::string& name) {
        std::unique_ptr<AbstractEventsFactory> factory(new EventsFactory<H>());
        std::list<AbstractEventsFactory*>& handlers = m_Events[name];
        handlers.push_back(factory.get());
        factory.release();
    }

    // Takes ownership; sentinels run in the order added.
    void addSentinel(Sentinel* sentinel);

    // Answers a request into the connection's pending output, handles an
    // event, ignores an answer.
    void dispatch(Response& message, WriteSocket& connection);
    // Replaces output with the frame of the request's answer.
    void handleRequest(Response& request, std::string& output);
    // Appends that frame to output instead.
    void appendAnswer(Response& request, std::string& output);
    void handleEvent(Response& event);

private:
    // Looked up for every request: hashed, one comparison of the name.
    std::unordered_map<std::string, AbstractMethodsFactory*> m_Methods;
    std::map<std::string, std::list<AbstractEventsFactory*>> m_Events;
    std::list<std::shared_ptr<Sentinel>> m_Sentinels;
};

}  // namespace ipc

#endif
