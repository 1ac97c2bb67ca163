// The daemon's life once the command line leaves it to start.
#ifndef LYR_MIDDLEWARE_STARTUP_H
#define LYR_MIDDLEWARE_STARTUP_H

// Returns the exit status; runtime errors reach the caller.
int runMiddleware(int argc, char** argv);

#endif
