// Parts of a library instance that the other units reach.
#pragma once

#include "qvsl.h"
#include "qvsl_io.h"
#include "qvsl_kit.h"

namespace VXUPD {
namespace qvsl {

// The service-routine node (kind 50, index 1) with the translation data
// under it, as the last child of parent; null when memory runs out.
DT_Node* addServiceRoutines(DT_Node* parent);
// The result code that the translation data under a service-routine node
// gives for a kit answer; false when there is no entry.
bool translateAnswer(DT_Node* routines, int answer, uint32_t& code);

KitHashAux* libraryHashAux(DT_Node* library);
KitVerifier* libraryVerifier(DT_Node* library);
QVSL_IoInterface* libraryIo(DT_Node* library);

}  // namespace qvsl
}  // namespace VXUPD
