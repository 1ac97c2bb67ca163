#include "ipc/plainreader.h"

#include <array>
#include <cstring>
#include <exception>

#include "ipc/messagebuilder.h"
#include "ipc/response.h"
#include "ipc/xmlreader.h"

namespace ipc {

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>";
// More attributes than a message's tags carry; past it (and past the
// nesting bound) the XML library reads the text.
const size_t kMaxAttributes = 16;

struct Span {
    size_t begin;
    size_t end;
};

struct Attribute {
    Span name;
    Span value;
};

// What each byte may be in a plain text.
enum : unsigned char {
    NAME_START = 1,  // starts a name
    NAME = 2,        // continues a name
    VALUE = 4,       // stands for itself in an attribute value
    TEXT = 8,        // stands for itself in text
};

struct CharClasses {
    unsigned char of[256] = {};
    CharClasses() {
        for (int c = 0x20; c < 0x7f; ++c) of[c] = VALUE | TEXT;
        of[static_cast<unsigned char>('\n')] = TEXT;
        for (char c : {'<', '&', '"'}) of[static_cast<unsigned char>(c)] &= ~VALUE;
        // "]" stays out of text, so no "]]>" can end up in it.
        for (char c : {'<', '&', ']'}) of[static_cast<unsigned char>(c)] &= ~TEXT;
        for (int c = 'a'; c <= 'z'; ++c) of[c] |= NAME_START | NAME;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] |= NAME_START | NAME;
        of[static_cast<unsigned char>('_')] |= NAME_START | NAME;
        for (int c = '0'; c <= '9'; ++c) of[c] |= NAME;
        of[static_cast<unsigned char>('.')] |= NAME;
        of[static_cast<unsigned char>('-')] |= NAME;
    }
};

const CharClasses kClasses;

inline bool is(char c, unsigned char classes) {
    return (kClasses.of[static_cast<unsigned char>(c)] & classes) != 0;
}

// Reads one character of text or of an attribute value at pos, resolving
// a reference; false when it is not plain.
bool readCharacter(const char* text, size_t size, size_t& pos, char& c) {
    const char first = text[pos];
    if (first != '&') {
        c = first;
        ++pos;
        return true;
    }
    size_t end = pos + 1;
    while (end < size && end - pos <= 8 && text[end] != ';') ++end;
    if (end >= size || text[end] != ';') return false;
    const char* ref = text + pos + 1;
    const size_t length = end - pos - 1;
    auto is = [&](const char* word) { return std::strlen(word) == length && std::memcmp(ref, word, length) == 0; };
    if (is("amp")) c = '&';
    else if (is("lt")) c = '<';
    else if (is("gt")) c = '>';
    else if (is("quot")) c = '"';
    else if (is("apos")) c = '\'';
    else if (length >= 2 && ref[0] == '#') {
        const bool hex = ref[1] == 'x';
        size_t i = hex ? 2 : 1;
        if (i == length) return false;
        unsigned value = 0;
        for (; i < length; ++i) {
            const char d = ref[i];
            unsigned digit;
            if (d >= '0' && d <= '9') digit = static_cast<unsigned>(d - '0');
            else if (hex && d >= 'a' && d <= 'f') digit = static_cast<unsigned>(d - 'a' + 10);
            else if (hex && d >= 'A' && d <= 'F') digit = static_cast<unsigned>(d - 'A' + 10);
            else return false;
            value = value * (hex ? 16 : 10) + digit;  // at most 6 digits: no overflow
        }
        if (!(value == '\t' || value == '\n' || value == '\r' || (value >= 0x20 && value < 0x7f))) return false;
        c = static_cast<char>(value);
    } else {
        return false;
    }
    pos = end + 1;
    return true;
}

// One pass over a text: validates it as plain and, with a builder, hands
// the builder its elements in document order.
class PlainScanner {
public:
    PlainScanner(const char* text, size_t size) : m_Text(text), m_Size(size) {}

    // Walks the whole text, handing the elements to the builder if there is
    // one. What the builder throws stops the building, not the walk: it is
    // kept for the caller, who rethrows it once the whole text proved plain.
    bool run(MessageBuilder* builder);
    std::exception_ptr failure() const { return m_Failure; }

private:
    class Tag : public OpenTag {
    public:
        Tag(const PlainScanner& scanner, Span name) : m_Scanner(scanner), m_Name(name) {}
        ElementKind kind() const override { return m_Scanner.kindOf(m_Name); }
        std::string nameText() const override { return m_Scanner.text(m_Name); }
        std::string attribute(const char* name) const override {
            for (size_t i = 0; i < m_Scanner.m_AttributeCount; ++i) {
                const Attribute& a = m_Scanner.m_Attributes[i];
                const char* wanted = name;
                size_t at = a.name.begin;
                while (at < a.name.end && *wanted == m_Scanner.m_Text[at]) {
                    ++wanted;
                    ++at;
                }
                if (at == a.name.end && *wanted == 0) return m_Scanner.decode(a.value);
            }
            throwMissingAttribute(name);
        }

    private:
        const PlainScanner& m_Scanner;
        Span m_Name;
    };

    bool readName(Span& name);
    size_t skipBlanks();
    bool readAttributes(bool& empty);
    bool startTag();
    bool endTag();

    ElementKind kindOf(Span name) const { return elementKind(m_Text + name.begin, name.end - name.begin); }
    std::string text(Span span) const { return std::string(m_Text + span.begin, span.end - span.begin); }
    bool sameName(Span a, Span b) const {
        return a.end - a.begin == b.end - b.begin &&
               sameBytes(m_Text + a.begin, m_Text + b.begin, a.end - a.begin);
    }
    std::string decode(Span value) const;

    const char* m_Text;
    size_t m_Size;
    size_t m_Pos = 0;
    // Calls the builder unless it has failed before.
    template <class Call>
    void build(Call call) {
        if (m_Builder == nullptr) return;
        try {
            call();
        } catch (...) {
            m_Failure = std::current_exception();
            m_Builder = nullptr;
        }
    }

    MessageBuilder* m_Builder = nullptr;
    std::exception_ptr m_Failure;
    // The open elements, innermost last: as deep as a message may nest,
    // held here so that reading a message allocates nothing of its own.
    std::array<Span, kMaxElementDepth> m_Open;
    size_t m_OpenCount = 0;
    std::array<Attribute, kMaxAttributes> m_Attributes;
    size_t m_AttributeCount = 0;
};

bool PlainScanner::readName(Span& name) {
    if (m_Pos >= m_Size || !is(m_Text[m_Pos], NAME_START)) return false;
    name.begin = m_Pos;
    while (m_Pos < m_Size && is(m_Text[m_Pos], NAME)) ++m_Pos;
    name.end = m_Pos;
    return true;
}

size_t PlainScanner::skipBlanks() {
    const size_t start = m_Pos;
    while (m_Pos < m_Size && m_Text[m_Pos] == ' ') ++m_Pos;
    return m_Pos - start;
}

std::string PlainScanner::decode(Span value) const {
    size_t first = value.begin;
    while (first < value.end && m_Text[first] != '&') ++first;
    // Most values hold no reference at all.
    if (first == value.end) return std::string(m_Text + value.begin, value.end - value.begin);
    std::string out;
    out.reserve(value.end - value.begin);
    size_t pos = value.begin;
    while (pos < value.end) {
        size_t run = pos;
        while (run < value.end && m_Text[run] != '&') ++run;
        out.append(m_Text + pos, run - pos);
        pos = run;
        if (pos == value.end) break;
        char c = 0;
        readCharacter(m_Text, m_Size, pos, c);  // validated when its tag was read
        out += c;
    }
    return out;
}

bool PlainScanner::readAttributes(bool& empty) {
    m_AttributeCount = 0;
    for (;;) {
        const size_t blanks = skipBlanks();
        if (m_Pos >= m_Size) return false;
        if (m_Text[m_Pos] == '>') {
            ++m_Pos;
            empty = false;
            return true;
        }
        if (m_Text[m_Pos] == '/') {
            if (m_Pos + 1 >= m_Size || m_Text[m_Pos + 1] != '>') return false;
            m_Pos += 2;
            empty = true;
            return true;
        }
        Attribute attribute;
        if (blanks == 0 || !readName(attribute.name)) return false;
        skipBlanks();
        if (m_Pos >= m_Size || m_Text[m_Pos] != '=') return false;
        ++m_Pos;
        skipBlanks();
        if (m_Pos >= m_Size || m_Text[m_Pos] != '"') return false;
        attribute.value.begin = ++m_Pos;
        while (m_Pos < m_Size && m_Text[m_Pos] != '"') {
            if (is(m_Text[m_Pos], VALUE)) {
                ++m_Pos;
                continue;
            }
            char c = 0;
            if (m_Text[m_Pos] != '&' || !readCharacter(m_Text, m_Size, m_Pos, c)) return false;
        }
        if (m_Pos >= m_Size) return false;
        attribute.value.end = m_Pos++;
        if (m_AttributeCount == kMaxAttributes) return false;
        for (size_t i = 0; i < m_AttributeCount; ++i)
            if (sameName(m_Attributes[i].name, attribute.name)) return false;
        m_Attributes[m_AttributeCount++] = attribute;
    }
}

bool PlainScanner::startTag() {
    ++m_Pos;  // '<'
    Span name;
    bool empty = false;
    if (!readName(name) || !readAttributes(empty)) return false;
    if (m_OpenCount == kMaxElementDepth) return false;
    build([&] {
        m_Builder->startElement(Tag(*this, name));
        if (empty) m_Builder->endElement(kindOf(name));
    });
    if (!empty) m_Open[m_OpenCount++] = name;
    return true;
}

bool PlainScanner::endTag() {
    m_Pos += 2;  // "</"
    Span name;
    if (m_OpenCount == 0 || !readName(name)) return false;
    skipBlanks();
    if (m_Pos >= m_Size || m_Text[m_Pos] != '>' || !sameName(name, m_Open[m_OpenCount - 1])) return false;
    ++m_Pos;
    --m_OpenCount;
    build([&] { m_Builder->endElement(kindOf(name)); });
    return true;
}

bool PlainScanner::run(MessageBuilder* builder) {
    m_Builder = builder;
    m_Failure = nullptr;
    m_Pos = 0;
    m_OpenCount = 0;
    const size_t declaration = sizeof(kDeclaration) - 1;
    if (m_Size >= declaration && sameBytes(m_Text, kDeclaration, declaration)) m_Pos = declaration;
    // The root: after it nothing may follow.
    if (m_Pos >= m_Size || m_Text[m_Pos] != '<' || !startTag()) return false;
    while (m_OpenCount != 0) {
        if (m_Pos >= m_Size) return false;
        const char c = m_Text[m_Pos];
        if (c == '<') {
            if (m_Pos + 1 < m_Size && m_Text[m_Pos + 1] == '/') {
                if (!endTag()) return false;
            } else if (!startTag()) {
                return false;
            }
            continue;
        }
        char character = c;
        if (is(c, TEXT)) ++m_Pos;
        else if (c != '&' || !readCharacter(m_Text, m_Size, m_Pos, character)) return false;
        if (m_Builder != nullptr && m_Builder->wantsText()) build([&] { m_Builder->text(character); });
    }
    return m_Pos == m_Size;
}

}  // namespace

bool parsePlainMessage(const std::string& xml, Response& target) {
    return parsePlainMessage(xml.data(), xml.size(), target);
}

bool parsePlainMessage(const char* text, size_t size, Response& target) {
    PlainScanner scanner(text, size);
    if (!target.values.empty() || !target.name.empty() || !target.error.empty()) {
        // Check first, so that a text for the XML library leaves the target as it was.
        if (!scanner.run(nullptr)) return false;
        MessageBuilder builder(target);
        scanner.run(&builder);
    } else {
        // An empty target (a message just received) is built in the same
        // walk and put back to empty when the text is not plain.
        const int kind = target.kind;
        bool plain;
        {
            MessageBuilder builder(target);
            plain = scanner.run(&builder);
        }
        if (!plain) {
            target.values.clear();
            target.name.clear();
            target.error.clear();
            target.kind = kind;
            return false;
        }
    }
    if (scanner.failure()) std::rethrow_exception(scanner.failure());
    return true;
}

}  // namespace ipc
