// The middleware program: a client action or the control daemon.
#include <iostream>
#include <stdexcept>

#include "clientactions.h"
#include "middlewareconfig.h"
#include "startup.h"

namespace {

// A file root would obey that others can change.
const int EXIT_REFUSED_FILE = 30;

}  // namespace

int main(int argc, char** argv) {
    try {
        if (!handleCommandLine(argc, argv)) return 0;
        return runMiddleware(argc, argv);
    } catch (const RefusedFileError& error) {
        std::cerr << error.what() << std::endl;
        return EXIT_REFUSED_FILE;
    } catch (const std::runtime_error& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
