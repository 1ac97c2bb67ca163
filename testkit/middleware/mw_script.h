// The script of the stand-in middleware: what it answers when a frame of a
// given name arrives (or a connection is accepted).
//
// One rule a line, "TRIGGER ACTION [ARGUMENTS]"; blank lines and lines
// starting with "#" are skipped. TRIGGER is "accept", a message name,
// "frame" (a frame of any name), or NAME#N for the N-th frame of that name
// (counted over every connection; "frame#K close" closes after K frames).
// Lines with the same trigger run in their order. Actions:
//   send NAME [VALUE...]   one frame; a value is true, false, i:NUMBER or s:TEXT
//   pair NAME NAME         two frames (no values) in one write
//   split NAME             one frame (no values) in two writes, 100 ms apart
//   raw TEXT               the text as it stands (the rest of the line)
//   close                  closes the connection
//   sleep MS               waits
#ifndef LYRKIT_MIDDLEWARE_MW_SCRIPT_H
#define LYRKIT_MIDDLEWARE_MW_SCRIPT_H

#include <string>
#include <vector>

#include "ipc/response.h"

struct MwAction {
    std::string verb;
    std::vector<std::string> words;  // the arguments, split at blanks
    std::string rest;                // everything after the verb, for raw
};

struct MwRule {
    std::string trigger;
    int occurrence = 0;  // 0: every one
    MwAction action;
};

// Throws std::runtime_error naming the bad line.
std::vector<MwRule> parseMwScript(const std::string& text);

// The frame of an event named name with the given script values.
std::string mwFrame(const std::string& name, const std::vector<std::string>& values);

#endif
