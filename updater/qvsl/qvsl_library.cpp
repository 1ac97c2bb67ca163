// Library instances: hooks, the instance root with its service routines and
// translation data, the kit objects and the I/O interface.
#include "qvsl.h"

#include "qvsl_io.h"
#include "qvsl_kit.h"
#include "qvsl_library.h"
#include "qvsl_model.h"
#include "tree/treestream.h"

extern "C" {
// Both hooks are null until QVSL_InitLibrary sets them, and all instances share them.
QVSLAllocatorFn QVSLAllocator = nullptr;
QVSLLiberatorFn QVSLLiberator = nullptr;
}

namespace VXUPD {
namespace qvsl {

namespace {

// Tags of the library's service routines (copy, fill, hash start, update,
// finish, text length, marker search, verification with one key, compare).
const uint32_t kRoutineTags[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// How the kit's verification answers map to result codes. Answers without
// an entry leave the outcome 0.
struct Translation {
    gost::VerifyStatus answer;
    uint32_t code;
};
const Translation kTranslations[] = {
    {gost::VerifyStatus::Valid, QVSL_SUCCESS},
    {gost::VerifyStatus::Mismatch, QVSL_SIGNATURE_NOT_VALID},
    {gost::VerifyStatus::BadSignatureRange, QVSL_SIGNATURE_NOT_VALID},
};

}  // namespace

// Builds an array node holding the routine tags, with a translation node under it that has one
// child per entry of kTranslations. If any step fails the whole branch is removed, so parent never
// keeps a half-built one.
DT_Node* addServiceRoutines(DT_Node* parent) {
    DT_Node* routines = DT_AddNode(parent, nullptr, makeId(kTypeU32, kRoutines, 1) | kArrayBit, 0, 0);
    if (routines == nullptr) return nullptr;
    DT_Record* table = DT_GetNodeRecord(routines, nullptr);
    bool ok = true;
    for (uint32_t tag : kRoutineTags) ok = ok && DT_InsertArrayItem(table, UINT32_MAX, &tag, sizeof tag) != 0;
    DT_Node* translation = ok ? DT_AddNode(routines, nullptr, makeId(kTypeNone, kResult, 1), 0, 0) : nullptr;
    ok = translation != nullptr;
    // The answer's number becomes the index in the child's id and the result code its value, which
    // is how translateAnswer finds it.
    for (const Translation& t : kTranslations)
        ok = ok && DT_AddNode(translation, nullptr, makeId(kTypeU32, kResult, uint32_t(t.answer)), t.code, 4) != nullptr;
    if (!ok) {
        DT_RemoveNode(routines, nullptr);
        return nullptr;
    }
    return routines;
}

// Looks up the translation node and then the child whose index is the answer; the 0 ends the path.
// An answer without an entry, such as BadKey, returns false and leaves code untouched.
bool translateAnswer(DT_Node* routines, int answer, uint32_t& code) {
    const uint32_t path[] = {makeId(kTypeNone, kResult, 1), makeId(kTypeU32, kResult, uint32_t(answer)), 0};
    DT_Node* entry = DT_FindNode(routines, path);
    if (entry == nullptr || answer < 0 || answer > 0xffff) return false;
    return DT_GetPropValue(DT_GetNodeRecord(entry, nullptr), &code, sizeof code) == sizeof code;
}

// Index 1 under kKit is the hash auxiliary and index 2 the verifier; QVSL_InitLibrary stores them
// under the same ids, so both places must change together.
KitHashAux* libraryHashAux(DT_Node* library) {
    return static_cast<KitHashAux*>(pointerProp(library, makeId(kTypeBinary, kKit, 1)));
}

KitVerifier* libraryVerifier(DT_Node* library) {
    return static_cast<KitVerifier*>(pointerProp(library, makeId(kTypeBinary, kKit, 2)));
}

QVSL_IoInterface* libraryIo(DT_Node* library) {
    return static_cast<QVSL_IoInterface*>(pointerProp(library, makeId(kTypeBinary, kIo, 1)));
}

namespace {

// Finds the kit objects through the root's properties, so it must run before the root is removed.
void releaseKit(DT_Node* root) {
    destroyHashAux(libraryHashAux(root));
    destroyVerifier(libraryVerifier(root));
}

}  // namespace

}  // namespace qvsl
}  // namespace VXUPD

using namespace VXUPD::qvsl;

extern "C" {

DT_Node* QVSL_InitLibrary(QVSLAllocatorFn allocator, QVSLLiberatorFn liberator, QVSL_IoInterface* io,
                          int treeHooks) {
    if (allocator == nullptr || liberator == nullptr) return nullptr;
    // A later call must bring the same pair of hooks, since memory from one allocator would
    // otherwise reach the other's liberator.
    if ((QVSLAllocator != nullptr && QVSLAllocator != allocator) ||
        (QVSLLiberator != nullptr && QVSLLiberator != liberator))
        return nullptr;
    // The tree's own memory functions are switched before the root is created, so that no node of
    // this instance predates them.
    if (treeHooks) {
        if (!DT_SetMemoryFunctions(allocator, liberator)) return nullptr;
        if (!SW_SetMemoryFunctions(allocator, liberator)) return nullptr;
    }
    // These must be set before the kit objects are made: createHashAux and createVerifier return
    // null without an allocator.
    QVSLAllocator = allocator;
    QVSLLiberator = liberator;

    DT_Node* root = DT_AddNode(nullptr, nullptr, makeId(kTypeNone, kLibraryRoot, 0), 0, 0);
    if (root == nullptr) return nullptr;
    KitHashAux* aux = nullptr;
    KitVerifier* verifier = nullptr;
    bool ok = addServiceRoutines(root) != nullptr;
    if (ok) {
        aux = createHashAux();
        ok = aux != nullptr && addPointerProp(root, makeId(kTypeBinary, kKit, 1), aux);
        // If the pointer could not be stored, releaseKit cannot find the object through the root,
        // so it is destroyed here. Once stored, it belongs to the root and is freed only through
        // releaseKit, which avoids a double release.
        if (!ok) destroyHashAux(aux);
    }
    if (ok) {
        verifier = createVerifier();
        ok = verifier != nullptr && addPointerProp(root, makeId(kTypeBinary, kKit, 2), verifier);
        if (!ok) destroyVerifier(verifier);
    }
    // The interface is optional. An instance without one still initializes, but IoFile::open then
    // answers QVSL_OBJECT_NOT_INITIALIZED.
    bool takeIo = io != nullptr && io->table != nullptr;
    if (ok && takeIo) ok = addPointerProp(root, makeId(kTypeBinary, kIo, 1), io);
    if (ok) ok = setResult(root, QVSL_SUCCESS);
    if (!ok) {
        releaseKit(root);
        DT_RemoveNode(root, nullptr);
        return nullptr;
    }
    // The reference is taken last, when nothing can fail any more, so the error path has none to
    // give back; QVSL_DeInitLibrary releases it.
    if (takeIo && io->table->addRef != nullptr) io->table->addRef(io);
    return root;
}

uint32_t QVSL_DeInitLibrary(DT_Node* library, int treeHooks) {
    if (library != nullptr) {
        // The interface and kit pointers are stored in the root's properties, so both are released
        // before the root is removed.
        QVSL_IoInterface* io = libraryIo(library);
        if (io != nullptr && io->table != nullptr && io->table->release != nullptr) io->table->release(io);
        releaseKit(library);
        DT_RemoveNode(library, nullptr);
    }
    if (treeHooks) DT_ResetValueAllocator();
    return QVSL_SUCCESS;
}

}
