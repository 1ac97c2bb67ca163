// The one message class of the system: a request, an event or an answer,
// with its values. Its XML form is the wire format between all programs;
// on a stream it travels behind a 10-character length header.
#ifndef LYR_IPC_RESPONSE_H
#define LYR_IPC_RESPONSE_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "ipc/value.h"

class Response {
public:
    enum Kind { KIND_REQUEST = 0, KIND_EVENT = 1, KIND_ANSWER = 2 };

    // Marks a sender field the receiving side has not filled.
    static constexpr pid_t NO_PID = -1;
    static constexpr uid_t NO_UID = static_cast<uid_t>(-1);
    static constexpr gid_t NO_GID = static_cast<gid_t>(-1);

    // An empty request with no sender.
    Response();
    // Events and requests pass an empty error text.
    Response(int kind, const std::string& name, const std::string& error = std::string());
    // Parses the XML text of a message; throws when it does not parse.
    explicit Response(const std::string& xml);

    bool isRequest() const { return kind == KIND_REQUEST; }
    bool isEvent() const { return kind == KIND_EVENT; }
    bool isAnswer() const { return kind == KIND_ANSWER; }
    void setKind(int newKind) { kind = newKind; }

    // Throws ipc::Exception for a position not below the number of values.
    ipc::Value& operator[](unsigned pos);
    const ipc::Value& operator[](unsigned pos) const;

    // Replaces out with the message's XML text. A text that XML cannot
    // carry (a control character) throws, and out keeps its contents.
    void toXml(std::string& out) const;
    // Appends the values of the text, replaces kind, name and error.
    void fromXml(const std::string& xml);
    // The same for a text held elsewhere (size bytes at text).
    void fromXml(const char* text, size_t size);
    // Replaces out with the XML text behind its length header.
    void toFrame(std::string& out) const;
    // Appends the frame to out instead; on failure out is as it was.
    void appendFrame(std::string& out) const;

    std::vector<ipc::Value> values;
    int kind;
    std::string name;
    std::string error;

    // The sender's process and credentials, filled by the receiving side
    // from its peer; they are not part of the XML form.
    pid_t pid;
    uid_t uid;
    gid_t gid;
};

#endif
