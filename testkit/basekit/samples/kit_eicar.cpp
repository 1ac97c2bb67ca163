#include "kit_eicar.h"

namespace lyrkit {

std::string eicarTestFile() {
    // Kept in two halves so that this source and the objects built from it
    // are not themselves reported by scanners on developers' machines.
    const std::string head = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
    const std::string tail = "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    return head + tail;
}

}  // namespace lyrkit
