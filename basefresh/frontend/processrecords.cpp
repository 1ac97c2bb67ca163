// The process-wide records of the front end, built in this order before
// main runs and destroyed in the reverse order at exit.
#include "frontend/installinfo.h"
#include "frontend/updaterconfiguration.h"

namespace VXUPD {

UpdaterConfiguration updaterConfiguration;
InstallInfo selectedProduct;

}  // namespace VXUPD
