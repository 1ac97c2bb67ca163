#include "ipc/plainreader.h"

#include <cstring>
#include <vector>

#include "ipc/messagebuilder.h"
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

bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool isPrintable(char c) {
    return c >= 0x20 && c < 0x7f;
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
    PlainScanner(const std::string& xml, MessageBuilder* builder)
        : m_Text(xml.data()), m_Size(xml.size()), m_Builder(builder) {}

    bool run();

private:
    class Tag : public OpenTag {
    public:
        Tag(const PlainScanner& scanner, Span name) : m_Scanner(scanner), m_Name(name) {}
        ElementKind kind() const override { return m_Scanner.kindOf(m_Name); }
        std::string nameText() const override { return m_Scanner.text(m_Name); }
        std::string attribute(const char* name) const override {
            const size_t length = std::strlen(name);
            for (const Attribute& a : m_Scanner.m_Attributes)
                if (a.name.end - a.name.begin == length &&
                    std::memcmp(m_Scanner.m_Text + a.name.begin, name, length) == 0)
                    return m_Scanner.decode(a.value);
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
               std::memcmp(m_Text + a.begin, m_Text + b.begin, a.end - a.begin) == 0;
    }
    std::string decode(Span value) const;

    const char* m_Text;
    size_t m_Size;
    size_t m_Pos = 0;
    MessageBuilder* m_Builder;
    std::vector<Span> m_Open;
    std::vector<Attribute> m_Attributes;
};

bool PlainScanner::readName(Span& name) {
    if (m_Pos >= m_Size || !isNameStart(m_Text[m_Pos])) return false;
    name.begin = m_Pos;
    while (m_Pos < m_Size && isNameChar(m_Text[m_Pos])) ++m_Pos;
    name.end = m_Pos;
    return true;
}

size_t PlainScanner::skipBlanks() {
    const size_t start = m_Pos;
    while (m_Pos < m_Size && m_Text[m_Pos] == ' ') ++m_Pos;
    return m_Pos - start;
}

std::string PlainScanner::decode(Span value) const {
    std::string out;
    out.reserve(value.end - value.begin);
    size_t pos = value.begin;
    while (pos < value.end) {
        char c = 0;
        readCharacter(m_Text, m_Size, pos, c);  // validated by the first pass
        out += c;
    }
    return out;
}

bool PlainScanner::readAttributes(bool& empty) {
    m_Attributes.clear();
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
            char c = 0;
            if (!isPrintable(m_Text[m_Pos]) || m_Text[m_Pos] == '<') return false;
            if (!readCharacter(m_Text, m_Size, m_Pos, c)) return false;
        }
        if (m_Pos >= m_Size) return false;
        attribute.value.end = m_Pos++;
        if (m_Attributes.size() == kMaxAttributes) return false;
        for (const Attribute& other : m_Attributes)
            if (sameName(other.name, attribute.name)) return false;
        m_Attributes.push_back(attribute);
    }
}

bool PlainScanner::startTag() {
    ++m_Pos;  // '<'
    Span name;
    bool empty = false;
    if (!readName(name) || !readAttributes(empty)) return false;
    if (m_Open.size() == kMaxElementDepth) return false;
    if (m_Builder != nullptr) {
        m_Builder->startElement(Tag(*this, name));
        if (empty) m_Builder->endElement(kindOf(name));
    }
    if (!empty) m_Open.push_back(name);
    return true;
}

bool PlainScanner::endTag() {
    m_Pos += 2;  // "</"
    Span name;
    if (m_Open.empty() || !readName(name)) return false;
    skipBlanks();
    if (m_Pos >= m_Size || m_Text[m_Pos] != '>' || !sameName(name, m_Open.back())) return false;
    ++m_Pos;
    m_Open.pop_back();
    if (m_Builder != nullptr) m_Builder->endElement(kindOf(name));
    return true;
}

bool PlainScanner::run() {
    const size_t declaration = sizeof(kDeclaration) - 1;
    if (m_Size >= declaration && std::memcmp(m_Text, kDeclaration, declaration) == 0) m_Pos = declaration;
    // The root: after it nothing may follow.
    if (m_Pos >= m_Size || m_Text[m_Pos] != '<' || !startTag()) return false;
    while (!m_Open.empty()) {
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
        // Text; "]" stays out, so no "]]>" can end up in it.
        if (c != '\n' && (!isPrintable(c) || c == ']')) return false;
        char character = 0;
        if (!readCharacter(m_Text, m_Size, m_Pos, character)) return false;
        if (m_Builder != nullptr && m_Builder->wantsText()) m_Builder->text(character);
    }
    return m_Pos == m_Size;
}

}  // namespace

bool parsePlainMessage(const std::string& xml, Response& target) {
    if (!PlainScanner(xml, nullptr).run()) return false;
    MessageBuilder builder(target);
    PlainScanner(xml, &builder).run();
    return true;
}

}  // namespace ipc
