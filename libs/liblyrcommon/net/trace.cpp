#include "net/error.h"

namespace Net {

void trace(const char*, ...) {}

}  // namespace Net
