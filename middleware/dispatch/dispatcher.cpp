/*
 * Routes each message by its kind: a request is looked up by name and its answer framed into an
 * output buffer, an event goes to the handlers registered for its name, and an answer is dropped.
 * dispatch() and handleRequest() share appendAnswer(), which turns exceptions from sentinels and
 * methods into the answer's error text. Registration keeps raw factory pointers that the
 * destructor frees.
 */
#include "dispatcher.h"

#include "writesocket.h"

namespace ipc {

Dispatcher::~Dispatcher() {
    for (auto& entry : m_Methods) delete entry.second;
    for (auto& entry : m_Events)
        for (AbstractEventsFactory* factory : entry.second) delete factory;
}

void Dispatcher::registerMethodFactory(const std::string& name, AbstractMethodsFactory* factory) {
    // Owned from the first line, so a factory refused for a duplicate name is freed by the throw.
    std::unique_ptr<AbstractMethodsFactory> owned(factory);
    if (m_Methods.count(name) != 0) throw Exception("Trying to register method twice: " + name);
    m_Methods[name] = owned.release();
}

void Dispatcher::addSentinel(Sentinel* sentinel) {
    std::shared_ptr<Sentinel> owned;
    try {
        owned.reset(sentinel);
    } catch (...) {
        delete sentinel;
        throw;
    }
    m_Sentinels.push_back(owned);
}

void Dispatcher::dispatch(Response& message, WriteSocket& connection) {
    if (message.kind == Response::KIND_ANSWER) return;
    if (message.kind == Response::KIND_EVENT) {
        handleEvent(message);
        return;
    }
    appendAnswer(message, connection.outputBuffer());
}

void Dispatcher::handleRequest(Response& request, std::string& output) {
    // Built aside and swapped in, so earlier content of output is replaced rather than extended.
    std::string frame;
    appendAnswer(request, frame);
    output.swap(frame);
}

void Dispatcher::appendAnswer(Response& request, std::string& output) {
    Response answer(Response::KIND_ANSWER, request.name);
    try {
        if (request.kind == Response::KIND_REQUEST) {
            auto found = m_Methods.find(request.name);
            if (found == m_Methods.end()) {
                // Said without a throw: a client may probe with names the daemon lacks.
                answer.error = "Unknown method: " + request.name;
            } else {
                // Sentinels run only once the method is known to exist. A throw from one skips the
                // method and becomes the answer's error.
                for (auto& sentinel : m_Sentinels) sentinel->check(request, answer);
                found->second->create()->call(request, answer);
            }
        }
    } catch (const Exception& error) {
        // Values the method added before it threw must not travel with the error.
        answer.values.clear();
        answer.error = error.what();
    } catch (...) {
        answer.error = "Unknown error on method: " + request.name;
    }
    // The method held the answer by reference and may have changed these; the peer has to get its
    // request's name back.
    answer.name = request.name;
    answer.kind = Response::KIND_ANSWER;
    try {
        answer.appendFrame(output);
    } catch (const Exception& error) {
        // A value XML cannot carry: the peer still gets its one answer.
        Response plain(Response::KIND_ANSWER, request.name, error.what());
        plain.appendFrame(output);
    }
}

void Dispatcher::handleEvent(Response& event) {
    try {
        // Sentinels expect an answer to write to; an event has none, so this one is discarded.
        Response scratch(Response::KIND_EVENT, "");
        for (auto& sentinel : m_Sentinels) sentinel->check(event, scratch);
        auto found = m_Events.find(event.name);
        if (found == m_Events.end()) return;
        for (AbstractEventsFactory* factory : found->second) {
            // Caught per handler, so one that throws does not keep the later ones from the event.
            try {
                factory->create()->handle(event);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

}  // namespace ipc
