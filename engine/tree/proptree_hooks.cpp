// Installation and removal of the property tree's memory hooks. A pair, once
// installed, can only be installed again unchanged or removed: a tree built
// with one allocator must never be released through another.
#include "tree/proptree_hooks.h"

extern "C" {

DT_AllocFunc DTAllocator = nullptr;
DT_FreeFunc DTLiberator = nullptr;
DT_LockFunc DTLocker = nullptr;
DT_LockFunc DTUnlocker = nullptr;
void* DTContext = nullptr;

DT_AllocFunc allocator = nullptr;
DT_FreeFunc liberator = nullptr;
DT_LockFunc locker = nullptr;
DT_LockFunc unlocker = nullptr;
void* context = nullptr;

}

namespace {

struct HookSet {
    DT_AllocFunc& alloc;
    DT_FreeFunc& release;
    DT_LockFunc& lock;
    DT_LockFunc& unlock;
    void*& lockContext;
};

HookSet valueHooks() { return {allocator, liberator, locker, unlocker, context}; }
HookSet transferHooks() { return {DTAllocator, DTLiberator, DTLocker, DTUnlocker, DTContext}; }

bool acceptable(const HookSet& hooks, DT_AllocFunc alloc, DT_FreeFunc release) {
    if (alloc == nullptr || release == nullptr) return false;
    if (hooks.alloc != nullptr && hooks.alloc != alloc) return false;
    return hooks.release == nullptr || hooks.release == release;
}

int installPair(HookSet hooks, DT_AllocFunc alloc, DT_FreeFunc release) {
    if (!acceptable(hooks, alloc, release)) return 0;
    hooks.alloc = alloc;
    hooks.release = release;
    return 1;
}

// Runs the installation under the given lock hooks and keeps them for the
// later removal, but only when the installation was accepted: a refusal
// leaves every hook as it was.
int installPairLocked(HookSet hooks, DT_AllocFunc alloc, DT_FreeFunc release, DT_LockFunc lock,
                      DT_LockFunc unlock, void* lockContext) {
    lock(lockContext);
    int installed = installPair(hooks, alloc, release);
    if (installed) {
        hooks.lock = lock;
        hooks.unlock = unlock;
        hooks.lockContext = lockContext;
    }
    unlock(lockContext);
    return installed;
}

int resetPair(HookSet hooks) {
    if (hooks.lock != nullptr && hooks.unlock != nullptr) {
        DT_LockFunc unlock = hooks.unlock;
        void* lockContext = hooks.lockContext;
        hooks.lock(lockContext);
        int wasSet = hooks.alloc != nullptr && hooks.release != nullptr;
        hooks.alloc = nullptr;
        hooks.release = nullptr;
        hooks.lock = nullptr;
        hooks.unlock = nullptr;
        hooks.lockContext = nullptr;
        unlock(lockContext);
        return wasSet;
    }
    if (hooks.alloc == nullptr || hooks.release == nullptr) return 0;
    hooks.alloc = nullptr;
    hooks.release = nullptr;
    return 1;
}

} // namespace

extern "C" {

int DT_SetValueAllocator(DT_AllocFunc alloc, DT_FreeFunc release) {
    return installPair(valueHooks(), alloc, release);
}

int DT_SetValueAllocatorEx(DT_AllocFunc alloc, DT_FreeFunc release, DT_LockFunc lock,
                           DT_LockFunc unlock, void* lockContext) {
    if (lock == nullptr || unlock == nullptr) return DT_SetValueAllocator(alloc, release);
    return installPairLocked(valueHooks(), alloc, release, lock, unlock, lockContext);
}

int DT_ResetValueAllocator(void) { return resetPair(valueHooks()); }

// Both pairs take the same functions; when either would refuse them, neither
// is touched.
int DT_SetMemoryFunctions(DT_AllocFunc alloc, DT_FreeFunc release) {
    if (!acceptable(valueHooks(), alloc, release)) return 0;
    if (!installPair(transferHooks(), alloc, release)) return 0;
    return DT_SetValueAllocator(alloc, release);
}

int DT_SetMemoryFunctionsEx(DT_AllocFunc alloc, DT_FreeFunc release, DT_LockFunc lock,
                            DT_LockFunc unlock, void* lockContext) {
    if (lock == nullptr || unlock == nullptr) return DT_SetMemoryFunctions(alloc, release);
    if (!acceptable(valueHooks(), alloc, release)) return 0;
    if (!installPairLocked(transferHooks(), alloc, release, lock, unlock, lockContext)) return 0;
    return DT_SetValueAllocatorEx(alloc, release, lock, unlock, lockContext);
}

int DT_ResetMemoryFunctions(int withValues) {
    int result = resetPair(transferHooks());
    if (withValues) result = DT_ResetValueAllocator();
    return result;
}

}
