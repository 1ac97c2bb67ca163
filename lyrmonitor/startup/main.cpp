// lyrmonitor: the on-access monitor daemon.
#include "startup/reloadloop.h"

int main(int argc, char** argv) { return lyrmonitorMain(argc, argv); }
