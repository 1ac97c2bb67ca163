/*
 * Adds up a value's tree by recursion, counting contents by their size and leaving out spare
 * capacity and the separately allocated nodes.
 */
#include "ipc/valuebytes.h"

#include <string>

namespace ipc {

size_t heldBytes(const Value& value) {
    switch (value.type()) {
        case Value::TYPE_STRING: return sizeof(Value) + value.as<std::string>().size();
        case Value::TYPE_BINARY: return sizeof(Value) + value.as<Binary>().data.size();
        case Value::TYPE_ARRAY: {
            size_t bytes = sizeof(Value);
            // An array holding the strings ab and c counts three times sizeof(Value) plus 3 bytes.
            for (const Value& item : value.as<Array>()) bytes += heldBytes(item);
            return bytes;
        }
        case Value::TYPE_STRUCT: {
            size_t bytes = sizeof(Value);
            for (const auto& member : value.as<Struct>()) bytes += member.first.size() + heldBytes(member.second);
            return bytes;
        }
        default: return sizeof(Value);
    }
}

}  // namespace ipc
