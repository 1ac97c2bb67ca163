// Selection of the current source and its proxy.
#include "updater.h"

namespace VXUPD {

void Updater::selectSource() {}

}  // namespace VXUPD
