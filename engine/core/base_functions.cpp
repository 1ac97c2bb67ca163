/*
 * Maps function names to the addresses that base code will call. A name is turned into a slot, and
 * a lookup returns the address supplied for that slot or, if there is none, a built-in one. The
 * slots, the object processor and the two callback words are process-wide and have no locking. An
 * address handed out earlier is not updated, so functions must be supplied before they are looked
 * up.
 */
#include "core/base_functions.h"

#include <cstring>

#include "core/base_memory.h"
#include "core/base_printf.h"
#include "core/calc_sum.h"
#include "core/engine_messages.h"

int32_t callbackNames = 0;
int32_t callbackRecords = 0;

extern "C" void* dummy() {
    return nullptr;
}

namespace {

// One past the published names, which is why g_supplied has an extra element.
constexpr int kPasswordSlot = kBaseFunctionCount;
void* g_supplied[kBaseFunctionCount + 1] = {};
ObjectProcessor g_processor = nullptr;

// The engine's password function until one is supplied: the host hears of it.
LYR_BASE_CALLABLE int passwordToHost(const char* text) {
    return engineMessageCallback(engine_message::kPassword, const_cast<char*>(text));
}

int slotOf(const char* name) {
    if (name == nullptr) return -1;
    // Tested separately because this name is not in kBaseFunctionNames.
    if (std::strcmp(name, "PswRegister") == 0) return kPasswordSlot;
    for (int i = 0; i < kBaseFunctionCount; ++i)
        if (std::strcmp(kBaseFunctionNames[i], name) == 0) return i;
    return -1;
}

// slot must be a valid result of slotOf(); -1 would index outside the name list.
void* builtIn(int slot) {
    const char* name = slot == kPasswordSlot ? "PswRegister" : kBaseFunctionNames[slot];
    if (std::strcmp(name, "_Printf") == 0) return reinterpret_cast<void*>(&Printf);
    if (std::strcmp(name, "_Check_Sum") == 0) return reinterpret_cast<void*>(&CalcSum);
    if (std::strcmp(name, "_New") == 0) return reinterpret_cast<void*>(&_New);
    if (std::strcmp(name, "_Delete") == 0) return reinterpret_cast<void*>(&_Delete);
    if (slot == kPasswordSlot) return reinterpret_cast<void*>(&passwordToHost);
    return reinterpret_cast<void*>(&dummy);
}

}  // namespace

void* baseFunction(const char* name) {
    int slot = slotOf(name);
    if (slot < 0) return nullptr;
    return g_supplied[slot] != nullptr ? g_supplied[slot] : builtIn(slot);
}

bool setBaseFunction(const char* name, void* address) {
    int slot = slotOf(name);
    if (slot < 0) return false;
    g_supplied[slot] = address;
    return true;
}

void setObjectProcessor(ObjectProcessor processor) {
    g_processor = processor;
}

ObjectProcessor objectProcessor() {
    return g_processor;
}

void setCallbackNames(int32_t value) {
    callbackNames = value;
}

void setCallbackRecords(int32_t value) {
    callbackRecords = value;
}
