// The middleware link of the console front end: one blocking local socket,
// events written whole, commands read only at the checkpoints.
#include <cerrno>

#include "ipc/exception.h"
#include "ipc/response.h"
#include "log/lyrlog.h"
#include "lyrscanner/config/scanner_config.h"
#include "lyrscanner/console/scanner_console.h"
#include "net/membuff.h"

namespace {

constexpr uint32_t LOG_DEBUG = 9;
// A message longer than this takes several turns of the loop in readCommands, which goes on until
// frames is no longer empty.
constexpr int READ_CHUNK = 512;
constexpr int WAIT_FOREVER = -1;

enum Command { COMMAND_STOP = 0, COMMAND_PAUSE = 1, COMMAND_CONTINUE = 2, COMMAND_CURE_ANSWER = 3 };

const char PROTOCOL_ERROR[] = "Middleware  protocol error";

}  // namespace

// Runs before events can flow. The socket is stored in the member only after connect succeeds, so
// connected() stays false when this throws.
void LyrScanner_console::connectMiddleware() {
    const std::string& address = config->middlewareSocket;
    Net::LocalSocketPtr link(new Net::LocalSocket(Net::HandlerPtr(), 0, 0, -1, true));
    if (link->connect(address.c_str()) != Net::IO_OK)
        throw Error{"Cannot connect to middleware at " + address + " : " + link->errorText(), CODE_FAILURE};
    middleware = link;
}

// An event without members goes out with an empty value list, not with an empty struct as its
// first value.
void LyrScanner_console::sendEvent(const char* name, const ipc::Struct& members) {
    Response message(Response::KIND_EVENT, name);
    if (!members.empty()) message.values.push_back(ipc::Value(members));
    sendMessage(message);
}

// Without a middleware this does nothing, so callers need not test for one. A failed write drops
// the socket, and later calls return at the first line.
void LyrScanner_console::sendMessage(const Response& message) {
    if (!middleware) return;
    std::string frame;
    message.toFrame(frame);
    Net::MemBuffPtr buffer(new Net::MemBuff(frame));
    // A write may take only part of the frame. With 100 bytes pending and 60 written, consume
    // leaves 40 for the next turn.
    while (buffer->size() > 0) {
        int written = 0;
        const int result = middleware->writeBuffer(buffer, &written);
        if (result == Net::IO_OK && written > 0) {
            buffer->consume(written);
            continue;
        }
        // An interrupted write is tried again with the same bytes. An IO_OK that wrote nothing
        // falls through to the failure below, so the loop cannot spin.
        if (result != Net::IO_OK && middleware->errorCode() == EINTR) continue;
        // The text has to be taken before the reset, because it comes from the socket being
        // released.
        failureText = std::string("Error sending response to middleware : ") + middleware->errorText();
        middleware.reset();
        scanStopRequested = 1;
        linkStopped = true;
        return;
    }
}

// Keeps the socket, unlike a failed send, but linkStopped makes the read methods return early from
// here on.
void LyrScanner_console::linkFailure(const std::string& text) {
    scanStopRequested = 1;
    failureText = text;
    linkStopped = true;
}

// Handles one command and returns, unless that command was a pause. Then it blocks, reading on
// until a continue clears paused or the link stops.
void LyrScanner_console::checkCommands() {
    if (!middleware || linkStopped) return;
    // A frame left over from an earlier read is no longer in the socket, so polling alone would
    // miss it. The zero timeout keeps an idle checkpoint from blocking.
    if (frames.empty() && middleware->wait(Net::POLL_READ, 0) != Net::IO_OK) return;
    readCommands();
    while (paused && !linkStopped) {
        log->write(true, LOG_DEBUG, "wait for continue command");
        readCommands();
    }
}

// Blocks until one message is there and handles just that one; further frames stay buffered for
// the next call.
void LyrScanner_console::readCommands() {
    if (!middleware || linkStopped) return;
    while (frames.empty()) {
        if (scannerTerminated || scannerInterrupted) {
            linkStopped = true;
            return;
        }
        if (middleware->wait(Net::POLL_READ, WAIT_FOREVER) != Net::IO_OK) {
            // A signal during the wait ends it here. Only linkStopped is set, with no failure
            // text, so it differs from a broken link.
            if (scannerTerminated || scannerInterrupted) {
                linkStopped = true;
                return;
            }
            if (middleware->errorCode() == EINTR) continue;
            linkFailure(std::string("Error poll data from Middleware : ") + middleware->errorText());
            return;
        }
        Net::MemBuffPtr received(new Net::MemBuff());
        int result;
        do {
            result = middleware->readBuffer(received, READ_CHUNK);
        } while (result == Net::IO_ERROR && middleware->errorCode() == EINTR);
        if (result != Net::IO_OK) {
            linkFailure(std::string("Error reading data from Middleware : ") + middleware->errorText());
            return;
        }
        try {
            frames.put(received->data(), received->size());
        } catch (const std::exception&) {
            linkFailure(PROTOCOL_ERROR);
            return;
        }
    }
    // Bytes can be accepted by put and still fail to decode, so both steps report a protocol
    // error.
    Response message;
    try {
        frames.get(message);
    } catch (const std::exception&) {
        linkFailure(PROTOCOL_ERROR);
        return;
    }
    handleCommand(message);
}

void LyrScanner_console::handleCommand(const Response& message) {
    const std::string& name = message.name;
    // A stop sets linkStopped but leaves failureText alone, which sets a requested stop apart from
    // linkFailure.
    if (name == "scanner_stop") {
        scanStopRequested = 1;
        log->write(true, LOG_DEBUG, "stop command recieved");
        lastCommand = COMMAND_STOP;
        linkStopped = true;
    } else if (name == "scanner_pause") {
        log->write(true, LOG_DEBUG, "pause command recieved");
        lastCommand = COMMAND_PAUSE;
        paused = true;
    } else if (name == "scanner_continue") {
        log->write(true, LOG_DEBUG, "continue command recieved");
        lastCommand = COMMAND_CONTINUE;
        paused = false;
    } else if (name == "scanner_ask_cure") {
        log->write(true, LOG_DEBUG, "ask_cure command recieved");
        if (message.values.size() < 2) {
            linkFailure("Invalid " + name + " response size");
            return;
        }
        try {
            // Both values are converted before either is stored, so a bad second value leaves the
            // earlier answers unchanged.
            const bool cure = message.values[0].as<bool>();
            const bool remove = message.values[1].as<bool>();
            cureAnswer = cure;
            deleteAnswer = remove;
            lastCommand = COMMAND_CURE_ANSWER;
        } catch (const ipc::Exception& error) {
            linkFailure("Invalid " + name + " response: " + error.what());
        }
    } else {
        linkFailure("Unknown response " + name);
    }
}

// Without a middleware the answer is yes; once the link has stopped it is no. The delete answer is
// not returned but left in deleteAnswer.
bool LyrScanner_console::askMiddlewareCure() {
    if (!middleware) return true;
    if (linkStopped) return false;
    sendMessage(Response(Response::KIND_EVENT, "scanner_ask_cure"));
    for (;;) {
        // Read first, then look at lastCommand: it may still hold the answer to an earlier
        // question.
        readCommands();
        if (linkStopped) return false;
        for (;;) {
            // A stopped link answers at once, whatever was read last.
            if (lastCommand == COMMAND_CURE_ANSWER || linkStopped) {
                log->write(true, LOG_DEBUG, "handle ask_cure command cure=%d", cureAnswer ? 1 : 0);
                return linkStopped ? false : cureAnswer;
            }
            if (lastCommand == COMMAND_PAUSE) {
                log->write(true, LOG_DEBUG, "wait for continue command");
                readCommands();
                // While paused here, only a continue is accepted. Even a cure answer breaks the
                // link, and the next turn then returns false.
                if (lastCommand != COMMAND_CONTINUE && !linkStopped)
                    linkFailure("Expected to recieve continue command");
                continue;
            }
            break;  // another command: wait for the next message
        }
    }
}

void LyrScanner_console::reportError(const std::string& text) {
    if (!middleware) return;
    Response message(Response::KIND_EVENT, "scanner_error");
    message.values.push_back(ipc::Value(text));
    sendMessage(message);
}
