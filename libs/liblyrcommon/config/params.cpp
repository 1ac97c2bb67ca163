/*
 * Implements a tree of named values in which every container owns deep copies of what it is given.
 * Values enter through copyByKind, so a caller's object is never shared with the tree. Pointers
 * returned by get and at still belong to the container and end with the entry they point to.
 */
#include "config/params.h"

namespace VXPARAM {

// Both the type tag and the real class must agree; a value whose tag does not match its class ends
// in BAD_KIND, like an unknown tag.
std::unique_ptr<Value> copyByKind(const Value& value) {
    switch (value.type()) {
    case Value::STRING:
        if (auto* text = dynamic_cast<const StringValue*>(&value))
            return std::make_unique<StringValue>(text->text());
        break;
    case Value::ARRAY:
        if (auto* array = dynamic_cast<const ArrayValue*>(&value)) return std::make_unique<ArrayValue>(*array);
        break;
    case Value::PARAMS:
        if (auto* section = dynamic_cast<const ParamsValue*>(&value))
            return std::make_unique<ParamsValue>(section->params());
        break;
    default:
        break;
    }
    throw Error(Error::BAD_KIND);
}

// Slots that resize added and nothing filled stay empty in the copy.
ArrayValue::ArrayValue(const ArrayValue& other) : Value(other) {
    m_Items.reserve(other.m_Items.size());
    for (const auto& item : other.m_Items) m_Items.emplace_back(item ? item->clone() : nullptr);
}

ArrayValue& ArrayValue::operator=(const ArrayValue& other) {
    if (this != &other) {
        // The copy is complete before the swap, so an exception while copying leaves this array as
        // it was.
        ArrayValue copy(other);
        m_Items.swap(copy.m_Items);
    }
    return *this;
}

// The result is null for a slot that resize added and setAt has not filled.
Value* ArrayValue::at(unsigned index) {
    if (index >= m_Items.size()) throw Error(Error::BAD_INDEX);
    return m_Items[index].get();
}

const Value* ArrayValue::at(unsigned index) const {
    if (index >= m_Items.size()) throw Error(Error::BAD_INDEX);
    return m_Items[index].get();
}

void ArrayValue::append(const Value& value) {
    // Copying before push_back lets the argument be an element of this same array, which growth
    // could move.
    auto copy = copyByKind(value);
    m_Items.push_back(std::move(copy));
}

void ArrayValue::setAt(unsigned index, const Value& value) {
    if (index >= m_Items.size()) throw Error(Error::BAD_INDEX);
    m_Items[index] = copyByKind(value);
}

void ArrayValue::resize(unsigned count) { m_Items.resize(count); }

Params::Params(const Params& other) {
    // Entries are dereferenced without a null test because set and merge store only results of
    // copyByKind, which returns a value or throws.
    for (const auto& entry : other.m_Entries)
        m_Entries.emplace_hint(m_Entries.end(), entry.first, std::unique_ptr<Value>(entry.second->clone()));
}

Params& Params::operator=(const Params& other) {
    if (this != &other) {
        Params copy(other);
        m_Entries.swap(copy.m_Entries);
    }
    return *this;
}

Value* Params::get(const std::string& name, bool mustExist) {
    auto found = m_Entries.find(name);
    if (found == m_Entries.end()) {
        if (mustExist) throw Error(Error::NO_ENTRY);
        return nullptr;
    }
    return found->second.get();
}

const Value* Params::get(const std::string& name, bool mustExist) const {
    // The cast is harmless to a const object since the other overload only searches.
    return const_cast<Params*>(this)->get(name, mustExist);
}

// Never overwrites: an existing entry is either an error or silently kept. To replace a value,
// call remove first.
void Params::set(const std::string& name, const Value& value, bool failIfExists) {
    if (has(name)) {
        if (failIfExists) throw Error(Error::ENTRY_EXISTS);
        return;
    }
    auto copy = copyByKind(value);
    m_Entries.emplace(name, std::move(copy));
}

void Params::remove(const std::string& name, bool mustExist) {
    if (m_Entries.erase(name) == 0 && mustExist) throw Error(Error::NO_ENTRY);
}

void Params::keys(std::vector<std::string>& names) const {
    // Names are added after those already in the vector, which is not cleared.
    names.reserve(names.size() + m_Entries.size());
    for (const auto& entry : m_Entries) names.push_back(entry.first);
}

// Lays source over this tree. Where both sides hold a section, the two are merged recursively:
// {a=1, b=2} with {b=3} gives {a=1, b=3}. In any other clash the later value replaces the earlier
// one whole, even a section replaced by text.
void Params::merge(const Params& source) {
    if (&source == this) return;
    for (const auto& entry : source.m_Entries) {
        const std::string& name = entry.first;
        const Value& later = *entry.second;
        auto found = m_Entries.find(name);
        if (found != m_Entries.end()) {
            auto* earlierSection = dynamic_cast<ParamsValue*>(found->second.get());
            auto* laterSection = dynamic_cast<const ParamsValue*>(&later);
            if (earlierSection && laterSection) {
                earlierSection->params().merge(laterSection->params());
                continue;
            }
        }
        // Made before the tree is touched, so if copying throws, the earlier value of this name
        // survives; names already merged stay merged.
        auto copy = copyByKind(later);
        if (found != m_Entries.end())
            found->second = std::move(copy);
        else
            m_Entries.emplace(name, std::move(copy));
    }
}

}  // namespace VXPARAM
