/*
 * Walks XML with a single cursor over a byte range and hands out elements that point into that
 * range, so the bytes must outlive them. A caller opens an element, may read its attributes and
 * children, and then closes it with readEndTag, which skips any content left over. Each decision
 * rests on peekToken, which classifies the bytes at the cursor without moving it. Skipping content
 * and reading a child with its content call each other, one level of recursion per nested element,
 * which is why the depth is counted. Entities are decoded only when attributes are copied out.
 */
#include "base/laxxml.h"

#include <cstring>

namespace VXUPD {
namespace LAX {

namespace {

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isAsciiNameStart(unsigned char c) { return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Judges single bytes. The two gaps, 0xD7 and 0xF7, are the multiplication and division signs in
// Latin-1, not letters.
bool isHighNameByte(unsigned char c) { return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8; }

bool isElementStartByte(unsigned char c) { return isAsciiNameStart(c) || isHighNameByte(c); }

bool isElementNameByte(unsigned char c) {
    return isAsciiNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || isHighNameByte(c);
}

bool isAttributeNameByte(unsigned char c) {
    return isAsciiNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

const char* findByte(const char* from, const char* end, char c) {
    // Without this check a start beyond the end would give a negative difference, which the cast
    // to size_t turns into a huge length.
    if (from >= end) return nullptr;
    return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

}  // namespace

const char* errorText(int code) {
    switch (code) {
        case 0: return "XML:OK";
        case -1: return "XML:invalid syntax";
        case -2: return "XML:invalid entity";
        case -3: return "XML:element expected";
        case -4: return "XML:invalid tag name";
        case -5: return "XML:ending tag not found";
        case -6: return "XML:invalid ending tag";
    }
    return "XML:unknown error";
}

void raiseError(int code) { throw XmlException(code); }

size_t startsWith(const char* position, const char* end, const char* text) {
    const size_t length = std::strlen(text);
    // The length is compared first so that memcmp stays inside the input; a marker cut off by the
    // end of input is no match.
    if (end - position < static_cast<ptrdiff_t>(length)) return 0;
    return std::memcmp(position, text, length) == 0 ? length : 0;
}

TokenKind Parser::peekToken() const {
    const char* p = m_Position;
    if (p >= m_End) return EndOfInput;
    if (*p != '<') return CharData;
    // A '<' as the last byte has no second byte to inspect, so it is reported as OtherMarkup, the
    // same kind a "<!DOCTYPE" gets.
    if (p + 1 >= m_End) return OtherMarkup;
    const unsigned char next = static_cast<unsigned char>(p[1]);
    if (next == '/') return ElementEnd;
    if (isElementStartByte(next)) return ElementStart;
    if (startsWith(p, m_End, "<!--")) return Comment;
    if (startsWith(p, m_End, "<![CDATA[")) return CData;
    if (startsWith(p, m_End, "<?")) return ProcessingInstruction;
    return OtherMarkup;
}

void Parser::skipSpaces() {
    while (m_Position < m_End && isBlank(static_cast<unsigned char>(*m_Position))) ++m_Position;
}

std::pair<const char*, uint32_t> Parser::readName() {
    if (m_Position >= m_End || !isAsciiNameStart(static_cast<unsigned char>(*m_Position))) raiseError(-1);
    const char* start = m_Position++;
    while (m_Position < m_End && isElementNameByte(static_cast<unsigned char>(*m_Position))) ++m_Position;
    return {start, static_cast<uint32_t>(m_Position - start)};
}

void Parser::skipPast(const char* closing) {
    const size_t length = std::strlen(closing);
    for (const char* p = m_Position; p < m_End && static_cast<size_t>(m_End - p) >= length; ++p) {
        // The search stops length - 1 bytes before the end of input, so a hit on the first byte
        // leaves room for the whole closing text. With "]]>" and ten bytes left, only the first
        // eight are searched. The cursor moves only on a full match.
        p = findByte(p, m_End - length + 1, closing[0]);
        if (!p) break;
        if (std::memcmp(p, closing, length) == 0) {
            m_Position = p + length;
            return;
        }
    }
    raiseError(-1);
}

void Parser::skipSpecial() {
    if (size_t n = startsWith(m_Position, m_End, "<!--")) {
        m_Position += n;
        skipPast("--");
        skipPast(">");
    } else if (size_t n = startsWith(m_Position, m_End, "<![CDATA[")) {
        m_Position += n;
        skipPast("]]>");
    } else if (size_t n = startsWith(m_Position, m_End, "<?")) {
        m_Position += n;
        skipPast("?>");
    } else {
        raiseError(-1);
    }
}

void Parser::skipMarkup() {
    const TokenKind kind = peekToken();
    if (kind == Comment || kind == CData || kind == ProcessingInstruction) skipSpecial();
    else raiseError(-2);
}

// Returns 0 with the element filled, 1 when the next token is no start tag and none was required,
// or the -3 passed on from skipContent. With ReadContent the cursor ends behind the end tag;
// without it, right behind the start tag, and the caller still has to call readEndTag.
int Parser::readElement(Element& element, int flags, const char* expectedName) {
    // A cleared element counts as empty, so after a return of 1 both readEndTag and readAttributes
    // do nothing with it.
    element = Element();
    for (;;) {
        skipSpaces();
        const TokenKind kind = peekToken();
        if (kind == Comment || kind == ProcessingInstruction) {
            skipMarkup();
            continue;
        }
        if (kind != ElementStart) {
            if (flags & RequireElement) raiseError(-3);
            return 1;
        }
        break;
    }
    const char* tagStart = m_Position++;
    const std::pair<const char*, uint32_t> name = readName();
    if (flags & CheckName) {
        const size_t expectedLength = expectedName ? std::strlen(expectedName) : 0;
        if (!expectedName || expectedLength != name.second || std::memcmp(expectedName, name.first, expectedLength) != 0)
            raiseError(-4);
    }
    const char* close = findByte(m_Position, m_End, '>');
    if (!close) raiseError(-5);
    m_Position = close + 1;
    element.tagStart = tagStart;
    element.contentStart = m_Position;
    element.name = name.first;
    element.nameLength = name.second;
    // Only elements that need an end tag are counted, and readEndTag takes them off again. With
    // the default bound of 256, the 257th element open at once raises here, before the recursion
    // goes deeper.
    if (!element.isEmpty()) {
        if (m_Depth >= m_MaxDepth) raiseError(-1);
        ++m_Depth;
    }
    if (flags & ReadContent) {
        const int skipped = skipContent(element);
        if (skipped != 0) return skipped;
        return readEndTag(element);
    }
    return 0;
}

// Stops in front of the "</" that closes the element. Children are read whole through readElement,
// end tags included, so the first ElementEnd seen in this loop belongs to the element itself. Its
// name is checked later, in readEndTag.
int Parser::skipContent(const Element& element) {
    if (element.isEmpty()) return 0;
    for (;;) {
        switch (peekToken()) {
            case ElementStart: {
                Element child;
                const int result = readElement(child, RequireElement | ReadContent | 4);
                if (result != 0) return result;
                break;
            }
            case ElementEnd:
                return 0;
            case EndOfInput:
                return -3;
            case CharData: {
                const char* next = findByte(m_Position, m_End, '<');
                // Text with no further '<' moves the cursor to the end of input, and the next
                // round then returns -3.
                m_Position = next ? next : m_End;
                break;
            }
            case Comment:
            case CData:
            case ProcessingInstruction:
                skipSpecial();
                break;
            case OtherMarkup:
                raiseError(-2);
        }
    }
}

std::pair<const char*, uint32_t> Parser::readEndTagName() {
    m_Position += 2;  // "</"
    const std::pair<const char*, uint32_t> name = readName();
    skipSpaces();
    if (m_Position >= m_End || *m_Position != '>') raiseError(-1);
    ++m_Position;
    return name;
}

// The caller may stop after any child, since the rest is skipped here. A child opened without
// ReadContent must be closed first: otherwise its end tag is taken for this element's, and a
// different name raises -5.
int Parser::readEndTag(const Element& element) {
    if (element.isEmpty()) return 0;
    const int skipped = skipContent(element);
    if (skipped != 0) return skipped;
    const std::pair<const char*, uint32_t> name = readEndTagName();
    if (name.second != element.nameLength || std::memcmp(name.first, element.name, name.second) != 0) raiseError(-5);
    // The test keeps the unsigned counter from wrapping below zero.
    if (m_Depth > 0) --m_Depth;
    return 0;
}

// Works from the element's pointers alone and leaves the parser's cursor where it is, so it can be
// called before or after the content is read. The previous contents of attributes are dropped.
int Element::readAttributes(Attributes& attributes) const {
    attributes.clear();
    if (isZero()) return 0;
    const char* p = name + nameLength;
    const char* close = contentStart - 1;  // the tag's '>'
    while (p < close) {
        bool blank = false;
        while (p < close && isBlank(static_cast<unsigned char>(*p))) {
            ++p;
            blank = true;
        }
        if (p >= close) break;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!isAsciiNameStart(c)) {
            // A slash here is the one that ends an empty element's tag, so the list is complete.
            if (c == '/' || c == '>' || c == '?') return 0;
            raiseError(-1);
        }
        // Attributes must be separated by a blank: b="2" directly after a="1" is a syntax error.
        if (!blank) raiseError(-1);
        const char* nameStart = p;
        while (p < close && isAttributeNameByte(static_cast<unsigned char>(*p))) ++p;
        const char* nameEnd = p;
        while (p < close && isBlank(static_cast<unsigned char>(*p))) ++p;
        if (p >= close || *p != '=') raiseError(-1);
        ++p;
        while (p < close && isBlank(static_cast<unsigned char>(*p))) ++p;
        if (p >= close || (*p != '"' && *p != '\'')) raiseError(-1);
        const char quote = *p++;
        // The value runs to the next quote of the kind that opened it, so the other kind may
        // appear inside.
        const char* valueEnd = findByte(p, close, quote);
        if (!valueEnd) raiseError(-1);
        attributes.add(nameStart, static_cast<size_t>(nameEnd - nameStart), p, static_cast<size_t>(valueEnd - p));
        p = valueEnd + 1;
    }
    return 0;
}

void Attributes::add(const char* name, size_t nameLength, const char* value, size_t valueLength) {
    m_Pairs.emplace_back(decodeEntities(name, name + nameLength), decodeEntities(value, value + valueLength));
}

// Duplicate names are all kept by add, and the first one in the tag wins here.
std::string Attributes::get(const std::string& name, const std::string& defaultValue) const {
    for (const auto& pair : m_Pairs)
        if (pair.first == name) return pair.second;
    return defaultValue;
}

void encodeUtf8(uint32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint <= 0xFFFF) {
        // For 0x20AC the top four bits give 0xE2, the middle six 0x82 and the last six 0xAC.
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

namespace {

// A numeric reference's code point, or false when a byte is not one of its digits.
// Large numbers saturate above 0xFFFF, where they are written as nothing.
bool numericReference(const char* begin, const char* end, uint32_t& codePoint) {
    const bool hex = end - begin >= 1 && *begin == 'x';
    if (hex) ++begin;
    if (begin >= end) return false;
    uint32_t value = 0;
    for (const char* p = begin; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        value = value * (hex ? 16 : 10) + digit;
        // For "x41" the value goes from 4 to 4 * 16 + 1 = 65. Pinning large values after each
        // digit keeps the next multiplication within 32 bits, so a long number cannot wrap round
        // to a valid code point.
        if (value > 0x10FFFF) value = 0x110000;
    }
    codePoint = value;
    return true;
}

}  // namespace

// Makes a single pass and never looks at decoded text again, so "&amp;lt;" yields "&lt;" and not
// '<'. Unknown references, and a '&' with no ';' after it, are copied as they stand.
std::string decodeEntities(const char* begin, const char* end) {
    std::string out;
    const char* p = begin;
    while (p < end) {
        const char* amp = findByte(p, end, '&');
        if (!amp) {
            out.append(p, end);
            break;
        }
        out.append(p, amp);
        const char* semi = findByte(amp + 1, end, ';');
        if (!semi) {
            out.append(amp, end);
            break;
        }
        const std::string name(amp + 1, semi);
        bool decoded = false;
        if (name.size() >= 2) {
            if (name == "lt") out += '<', decoded = true;
            else if (name == "gt") out += '>', decoded = true;
            else if (name == "amp") out += '&', decoded = true;
            else if (name == "apos") out += '\'', decoded = true;
            else if (name == "quot") out += '"', decoded = true;
            else if (name[0] == '#') {
                uint32_t codePoint = 0;
                // Zero is refused so that a reference cannot put a NUL byte into the string;
                // "&#0;" stays as written.
                if (numericReference(amp + 2, semi, codePoint) && codePoint != 0) {
                    encodeUtf8(codePoint, out);
                    decoded = true;
                }
            }
        }
        if (!decoded) out.append(amp, semi + 1);
        p = semi + 1;
    }
    return out;
}

}  // namespace LAX
}  // namespace VXUPD
