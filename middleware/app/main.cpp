// The middleware program: a client action or the control daemon.
#include <iostream>
#include <stdexcept>

#include "clientactions.h"
#include "startup.h"

int main(int argc, char** argv) {
    try {
        if (!handleCommandLine(argc, argv)) return 0;
        return runMiddleware(argc, argv);
    } catch (const std::runtime_error& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
