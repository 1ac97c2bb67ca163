// Entry points of the registry set: preparation and the object check.
#include "qvsl.h"

#include "qvsl_model.h"

using namespace VXUPD::qvsl;

extern "C" {

uint32_t QVSL_PrepareRegsSet(DT_Node* library, DT_Node* registries, uint32_t type) {
    (void)type;
    if (!hooksInstalled()) return QVSL_NOT_INITIALIZED;
    if (library == nullptr || registries == nullptr) return listResult(registries, QVSL_INVALID_PARAMETER);
    if (DT_GetFirstChild(registries, nullptr, 0) == nullptr) return listResult(registries, QVSL_OBJECT_NOT_FOUND);
    return listResult(registries, QVSL_REGISTRY_NOT_FOUND);
}

uint32_t QVSL_CheckObjectsUsingRegsSet(DT_Node* library, DT_Node* objects, uint32_t type) {
    (void)type;
    if (!hooksInstalled()) return QVSL_NOT_INITIALIZED;
    if (library == nullptr || objects == nullptr) return listResult(objects, QVSL_INVALID_PARAMETER);
    return listResult(objects, QVSL_ERROR_PROCESSING_OBJECT_LIST);
}

}
