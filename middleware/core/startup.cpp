/*
 * Throws std::runtime_error on every call, whatever the arguments, and returns no status.
 */
#include "startup.h"

#include <stdexcept>

int runMiddleware(int, char**) { throw std::runtime_error("middleware daemon start-up is not built yet"); }
