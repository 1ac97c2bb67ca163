/*
 * Joins a container's and an entry's name with a slash, shortening the entry first and the
 * container only by what is still too much, with null taken as empty.
 */
#include <cstring>
#include <string>

#include "core/container_steps.h"

namespace {

constexpr size_t kLongEntry = 488;     // entry names beyond this are cut
constexpr size_t kEntryKept = 482;     // to this many characters and " ... "
constexpr size_t kBothNames = 495;     // both names beyond this: the container's is cut
constexpr char kCut[] = " ... ";

}  // namespace

void composeEntryName(const char* container, const char* entry, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    char entryPart[512];
    size_t entryLength = strnlen(entry != nullptr ? entry : "", 511);
    std::memcpy(entryPart, entry != nullptr ? entry : "", entryLength);
    if (entryLength > kLongEntry) {
        std::memcpy(entryPart + kEntryKept, kCut, sizeof kCut - 1);
        entryLength = kEntryKept + sizeof kCut - 1;
    }
    entryPart[entryLength] = '\0';

    const char* whole = container != nullptr ? container : "";
    size_t containerLength = strnlen(whole, 511);
    std::string result;
    if (containerLength + entryLength > kBothNames) {
        // The entry part is at most 488 long here, so the count cannot wrap below zero. An entry
        // of 500 became 482 + 5 = 487; a container of 100 then keeps 1 character, giving 1 + 5 + 1
        // + 487 = 494.
        result.assign(whole, kLongEntry - entryLength);
        result += kCut;
    } else {
        result.assign(whole, containerLength);
    }
    result += '/';
    result += entryPart;
    const size_t length = result.size() < outSize ? result.size() : outSize - 1;
    std::memcpy(out, result.data(), length);
    out[length] = '\0';
}
