/*
 * Builds a Response from the start and end of XML elements. The first element must be the root,
 * which sets name, error and kind; later ones become values. m_Stack holds the open containers and
 * items, and insert puts a new value where its top entry says, or into the message itself when the
 * stack is empty. A binary value is gathered in m_Bytes through m_Builder and inserted when its
 * element ends.
 */
#include "ipc/messagebuilder.h"

#include <cstring>

#include "ipc/numbers.h"
#include "ipc/response.h"
#include "ipc/xmlreader.h"

namespace ipc {

// Switching on the length first means a name is compared only with words of that same length, so a
// mere prefix cannot match.
ElementKind elementKind(const char* name, size_t length) {
    auto is = [&](const char* word) { return sameBytes(name, word, length); };
    switch (length) {
    case 3:
        if (is("ipc")) return ELEMENT_IPC;
        if (is("int")) return ELEMENT_INT;
        break;
    case 4:
        if (is("bool")) return ELEMENT_BOOL;
        if (is("item")) return ELEMENT_ITEM;
        break;
    case 5:
        if (is("int64")) return ELEMENT_INT64;
        if (is("timet")) return ELEMENT_TIMET;
        if (is("array")) return ELEMENT_ARRAY;
        break;
    case 6:
        if (is("double")) return ELEMENT_DOUBLE;
        if (is("string")) return ELEMENT_STRING;
        if (is("binary")) return ELEMENT_BINARY;
        if (is("struct")) return ELEMENT_STRUCT;
        break;
    default: break;
    }
    return ELEMENT_OTHER;
}

void throwMissingAttribute(const char* name) {
    throw Exception(std::string("Response: Bad string to parse (no '") + name + "' attribute)");
}

// Keeps a pointer to target, which must therefore outlive the builder.
MessageBuilder::MessageBuilder(Response& target) : m_Target(&target), m_RootSeen(false), m_Depth(0) {}

MessageBuilder::~MessageBuilder() {}

void MessageBuilder::startRoot(const OpenTag& tag) {
    if (tag.kind() != ELEMENT_IPC)
        throw Exception("Response: Bad string to parse (wrong start tag '" + tag.nameText() + "')");
    m_RootSeen = true;
    m_Target->name = tag.attribute("name");
    m_Target->error = tag.attribute("error");
    const std::string type = tag.attribute("type");
    if (isWord(type, "event")) m_Target->setKind(Response::KIND_EVENT);
    else if (isWord(type, "answer")) m_Target->setKind(Response::KIND_ANSWER);
    else if (isWord(type, "request")) m_Target->setKind(Response::KIND_REQUEST);
    else throw Exception("Invalid type of Response: " + type);
}

// Returns the address of the stored value so that an open container can be filled in place. The
// address holds while the container is open, because new values go to the top of the stack and the
// vector around it does not grow meanwhile.
Value* MessageBuilder::insert(Value&& value) {
    if (m_Stack.empty()) {
        m_Target->values.push_back(std::move(value));
        return &m_Target->values.back();
    }
    Entry& top = m_Stack.back();
    if (Item* item = boost::get<Item>(&top)) {
        item->target->insert(item->name, std::move(value));
        return &item->target->as<Struct>().find(item->name)->second;
    }
    Value* target = boost::get<Value*>(top);
    target->append(std::move(value));
    return &target->as<Array>().back();
}

void MessageBuilder::startElement(const OpenTag& tag) {
    // m_Builder is set exactly while a binary element is open, so it serves as the flag here.
    if (m_Builder) throw Exception("no any subelements in binary allowed");
    // Tested before counting up, so kMaxElementDepth levels are allowed, the root included.
    if (m_Depth == kMaxElementDepth) throw Exception("Response: Bad string to parse (elements nested too deeply)");
    ++m_Depth;
    if (!m_RootSeen) {
        startRoot(tag);
        return;
    }
    switch (tag.kind()) {
    case ELEMENT_BOOL: {
        const std::string text = tag.attribute("value");
        // The first character decides: "1" is true, while "0", "true" and an empty text are false.
        insert(Value(!text.empty() && text[0] == '1'));
        break;
    }
    case ELEMENT_INT: insert(Value(parseInt(tag.attribute("value")))); break;
    case ELEMENT_INT64: insert(Value(parseLongLong(tag.attribute("value")))); break;
    case ELEMENT_TIMET: insert(Value(parseLong(tag.attribute("value")))); break;
    case ELEMENT_DOUBLE: insert(Value(parseDouble(tag.attribute("value")))); break;
    case ELEMENT_STRING: insert(Value(tag.attribute("value"))); break;
    case ELEMENT_BINARY:
        m_Bytes.clear();
        // Nothing is inserted yet, as the bytes are complete only at the end of the element.
        m_Builder.reset(Binary::Builder::create(m_Bytes));
        break;
    case ELEMENT_ARRAY: m_Stack.push_back(insert(Value(Array()))); break;
    case ELEMENT_STRUCT: m_Stack.push_back(insert(Value(Struct()))); break;
    case ELEMENT_ITEM: {
        const std::string member = tag.attribute("name");
        // An item needs an open container. With an empty stack this throws what boost::get throws
        // below when the top is another item.
        if (m_Stack.empty()) throw boost::bad_get();
        Value* container = boost::get<Value*>(m_Stack.back());
        // An int inside item "a" of a struct finds this entry on top, and insert stores it as
        // member "a".
        m_Stack.push_back(Item{member, container});
        break;
    }
    // Other elements add no value and no stack entry, so values inside them land in the enclosing
    // container.
    default: break;
    }
}

void MessageBuilder::endElement(ElementKind kind) {
    if (m_Depth > 0) --m_Depth;
    // These three kinds pushed an entry at their start, so they alone pop one.
    if (kind == ELEMENT_STRUCT || kind == ELEMENT_ARRAY || kind == ELEMENT_ITEM) {
        if (!m_Stack.empty()) m_Stack.pop_back();
    } else if (kind == ELEMENT_BINARY && m_Builder) {
        m_Builder->finish();
        m_Builder.reset();
        Binary binary;
        // Takes the bytes without copying them and leaves m_Bytes empty.
        binary.data.swap(m_Bytes);
        insert(Value(binary));
    }
}

}  // namespace ipc
