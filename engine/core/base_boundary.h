// Exceptions and linked base code.
//
// Base code is compiled without unwind information, so an exception must
// never travel through its frames: the unwinder would find no way past them
// and end the process. The host's message sink may throw (the engine wrapper
// turns failures into exceptions), and base code reaches the sink through the
// engine functions it calls. So every engine function that base code can call
// runs its body under guardBaseCallable: an exception is caught there and
// held, the call answers a neutral value, the object is cancelled, and the
// exception is rethrown once the outermost call into base code has returned
// to engine code (callIntoBaseCode).
#ifndef LYR_CORE_BASE_BOUNDARY_H
#define LYR_CORE_BASE_BOUNDARY_H

#include <exception>
#include <type_traits>
#include <utility>

namespace base_boundary {

// Nesting depth of calls into base code on this thread.
int depth();
// True while an exception raised under base code waits to be rethrown.
bool exceptionHeld();
// Holds the exception (the first one wins) and runs the cancel hook.
void holdException(std::exception_ptr error);
// Rethrows and clears a held exception when no base code is on the stack.
void rethrowWhenOutside();

// Called when an exception is held, so that base code and the engine's loops
// wind down quickly: the engine core sets its cancel flag here.
using CancelHook = void (*)();
void setCancelHook(CancelHook hook);

// Marks base code on the stack for its lifetime.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace base_boundary

// Runs a call into base code (a module routine, an entry point). An exception
// held while it ran is rethrown here once this is the outermost such call.
template <typename Call>
auto callIntoBaseCode(Call&& call) -> decltype(call()) {
    using Result = decltype(call());
    if constexpr (std::is_void_v<Result>) {
        {
            base_boundary::Scope scope;
            call();
        }
        base_boundary::rethrowWhenOutside();
    } else {
        Result result;
        {
            base_boundary::Scope scope;
            result = call();
        }
        base_boundary::rethrowWhenOutside();
        return result;
    }
}

// Runs the body of an engine function that base code calls. Called with base
// code on the stack, an exception is held and fallback returned; called from
// engine code alone, exceptions pass as usual.
template <typename Result, typename Body>
Result guardBaseCallable(Result fallback, Body&& body) {
    if (base_boundary::depth() == 0) return body();
    try {
        return body();
    } catch (...) {
        base_boundary::holdException(std::current_exception());
        return fallback;
    }
}

template <typename Body>
void guardBaseCallable(Body&& body) {
    if (base_boundary::depth() == 0) {
        body();
        return;
    }
    try {
        body();
    } catch (...) {
        base_boundary::holdException(std::current_exception());
    }
}

#endif
