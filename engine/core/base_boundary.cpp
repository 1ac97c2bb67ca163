/*
 * Keeps a per-thread count of calls into base code and one held exception, which is rethrown only
 * after the count is back at zero.
 */
#include "core/base_boundary.h"

namespace base_boundary {

namespace {
thread_local int t_depth = 0;
thread_local std::exception_ptr t_held;
CancelHook g_cancelHook = nullptr;
}  // namespace

int depth() {
    return t_depth;
}

bool exceptionHeld() {
    return t_held != nullptr;
}

void holdException(std::exception_ptr error) {
    if (!t_held) t_held = std::move(error);
    if (g_cancelHook != nullptr) g_cancelHook();
}

void rethrowWhenOutside() {
    if (t_depth != 0 || !t_held) return;
    // The slot is emptied before the throw, so a later call does not raise it again.
    std::exception_ptr error = std::move(t_held);
    t_held = nullptr;
    std::rethrow_exception(error);
}

void setCancelHook(CancelHook hook) {
    g_cancelHook = hook;
}

Scope::Scope() {
    ++t_depth;
}

Scope::~Scope() {
    --t_depth;
}

}  // namespace base_boundary
