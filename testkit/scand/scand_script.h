// The script of the stand-in daemon: for each connection (by its number,
// from 1, or "*" for any other) the steps it takes.
//
//   connection 2          steps below apply to the second connection
//   send 201 1 4 ...\r\n  send text (escapes \r \n \t \\ \xHH)
//   line                  read one line up to CR LF
//   upload                read as many bytes as the last line announced at its end
//   read N                read exactly N bytes
//   fill N C              send N copies of the character C
//   pause MS              wait MS milliseconds
//   close                 close the connection now
//
// After the last step the connection is read until the peer closes it.
#ifndef LYRKIT_SCAND_SCRIPT_H
#define LYRKIT_SCAND_SCRIPT_H

#include <map>
#include <string>
#include <vector>

struct ScandStep {
    std::string verb;
    std::string text;  // send: the unescaped bytes
    long number = 0;
    char character = 0;
};

using ScandSteps = std::vector<ScandStep>;

struct ScandScript {
    std::map<int, ScandSteps> connections;
    ScandSteps other;  // "connection *"
    bool hasOther = false;

    const ScandSteps* stepsFor(int connection) const;
};

// Throws std::runtime_error naming the bad line.
ScandScript parseScandScript(const std::string& text);

std::string unescapeScandText(const std::string& text);

#endif
