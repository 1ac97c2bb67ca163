// basefresh: updates, retranslates or rolls back the anti-virus bases, or
// lists the update sites, by hand or for the middleware.
#include "driver.h"

int main(int argc, char** argv) { return VXUPD::basefreshMain(argc, argv); }
