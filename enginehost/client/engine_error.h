// LyrEngineError: the failure every engine client and the engine controller
// throw; engineErrorText: the texts of the engine's own error codes.
#ifndef ENGINEHOST_CLIENT_ENGINE_ERROR_H
#define ENGINEHOST_CLIENT_ENGINE_ERROR_H

#include <cstdint>
#include <string>
#include <utility>

class LyrEngineError {
public:
    explicit LyrEngineError(int32_t c) : code(c) {}
    LyrEngineError(int32_t c, std::string t) : code(c), text(std::move(t)) {}

    int32_t code;
    std::string text;  // empty when the thrower gives no detail
};

// A static text; "Unknown error" for a code outside the engine's table.
const char* engineErrorText(uint32_t code);

#endif
