// The 68-byte anti-virus test file that every scanner detects by agreement.
#ifndef LYR_KIT_EICAR_H
#define LYR_KIT_EICAR_H

#include <string>

namespace lyrkit {

std::string eicarTestFile();

}  // namespace lyrkit

#endif
