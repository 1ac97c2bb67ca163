/*
 * Holds each value as one pointer to a node whose virtual type and clone carry the kind, so
 * copying clones a whole tree while moving and swapping only exchange pointers. Default-built and
 * moved-from values point to one shared node that must never be deleted. Changes to a tree first
 * secure the new value in a local, then put it in place.
 */
#include "ipc/value.h"

#include <utility>

namespace ipc {

// Built on first use and never freed, so values destroyed late in program exit can still compare
// against it.
Value::Impl* Value::sharedEmpty() {
    static Impl* const empty = new Impl();
    return empty;
}

// Leaves m_Impl dangling, so it suits only the destructor, which calls it last.
void Value::release() noexcept {
    if (m_Impl != sharedEmpty()) delete m_Impl;
}

Value::Value() : m_Impl(sharedEmpty()) {}
Value::Value(bool v) : m_Impl(new ImplType<bool>(v)) {}
Value::Value(int v) : m_Impl(new ImplType<int>(v)) {}
Value::Value(long v) : m_Impl(new ImplType<long>(v)) {}
Value::Value(long long v) : m_Impl(new ImplType<long long>(v)) {}
Value::Value(double v) : m_Impl(new ImplType<double>(v)) {}
Value::Value(const Binary& v) : m_Impl(new ImplType<Binary>(v)) {}
Value::Value(const std::string& v) : m_Impl(new ImplType<std::string>(v)) {}
// A null pointer gives a value of string kind with no characters, not the empty value.
Value::Value(const char* v) : m_Impl(new ImplType<std::string>(v ? v : "")) {}
Value::Value(const Array& v) : m_Impl(new ImplType<Array>(v)) {}
Value::Value(const Struct& v) : m_Impl(new ImplType<Struct>(v)) {}

Value::Value(const Value& other)
    : m_Impl(other.type() == TYPE_EMPTY ? sharedEmpty() : other.m_Impl->clone()) {}

Value::Value(Value&& other) noexcept : m_Impl(other.m_Impl) {
    // Without this both destructors would delete the same node.
    other.m_Impl = sharedEmpty();
}

Value& Value::operator=(const Value& other) {
    // Copy first: other may live inside the tree that the old value owns.
    Value copy(other);
    // The old tree leaves with the local copy; if copying throws, this value is unchanged.
    swap(copy);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // Detaches the source's node first, so assigning a value from its own element works: the
        // old tree dies without it.
        Value taken(std::move(other));
        swap(taken);
    }
    return *this;
}

Value::~Value() {
    release();
}

void Value::swap(Value& other) noexcept {
    std::swap(m_Impl, other.m_Impl);
}

int Value::size() const {
    switch (type()) {
    case TYPE_ARRAY: return static_cast<int>(as<Array>().size());
    case TYPE_STRUCT: return static_cast<int>(as<Struct>().size());
    default: throw Exception("Value::size() on non container");
    }
}

void Value::checkPosition(int pos) const {
    if (type() != TYPE_ARRAY) throw Exception("Bad attempt [int] on non Array value");
    // For three elements, 0 to 2 pass and 3 throws.
    if (pos < 0 || static_cast<size_t>(pos) >= as<Array>().size())
        throw Exception("Bad attempt [" + std::to_string(pos) + "] out of Array range");
}

Value& Value::at(int pos) {
    checkPosition(pos);
    return as<Array>()[static_cast<size_t>(pos)];
}

const Value& Value::at(int pos) const {
    checkPosition(pos);
    return as<Array>()[static_cast<size_t>(pos)];
}

const Value& Value::member(const std::string& name) const {
    if (type() != TYPE_STRUCT) throw Exception("Bad attempt ['" + name + "'] on non Struct value");
    const Struct& members = as<Struct>();
    Struct::const_iterator it = members.find(name);
    // A missing name throws; reading never adds a member.
    if (it == members.end()) throw Exception("Failed to find key '" + name + "' in Struct");
    return it->second;
}

void Value::insert(const std::string& name, const Value& value) {
    // The copy is made before the tree changes: value may be part of it.
    insert(name, Value(value));
}

void Value::insert(const std::string& name, Value&& value) {
    if (type() != TYPE_STRUCT) throw Exception("Failed to insert into non Struct");
    // Taken out before the old member is replaced, as value may sit inside it. A new name starts
    // as an empty value and is then swapped.
    Value taken(std::move(value));
    as<Struct>()[name].swap(taken);
}

void Value::append(const Value& value) {
    append(Value(value));
}

void Value::append(Value&& value) {
    if (type() != TYPE_ARRAY) throw Exception("Failed to insert into non Array");
    Value taken(std::move(value));
    as<Array>().push_back(std::move(taken));
}

}  // namespace ipc
