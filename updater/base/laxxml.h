// The update library's own XML pull parser. It works in place over a byte range,
// reads start tags with their attributes and end tags, and skips character data,
// comments, CDATA sections and processing instructions. Syntax errors are thrown
// as LAX::XmlException; the end of input inside content comes back as -3.
//
// Nesting is bounded (kDefaultMaxDepth unless the parser is given another bound):
// a deeper document raises "XML:invalid syntax" instead of exhausting the stack.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace VXUPD {
namespace LAX {

enum TokenKind {
    EndOfInput = 1,
    CharData = 2,
    ElementStart = 3,
    ElementEnd = 4,
    Comment = 5,
    CData = 6,
    ProcessingInstruction = 7,
    OtherMarkup = 8,
};

enum ReadFlags { RequireElement = 1, ReadContent = 2, CheckName = 8 };

enum ErrorCode {
    XML_OK = 0,
    XML_INVALID_SYNTAX = -1,
    XML_INVALID_ENTITY = -2,
    XML_ELEMENT_EXPECTED = -3,
    XML_INVALID_TAG_NAME = -4,
    XML_ENDING_TAG_NOT_FOUND = -5,
    XML_INVALID_ENDING_TAG = -6,
};

const unsigned kDefaultMaxDepth = 256;

const char* errorText(int code);

class XmlException : public std::exception {
public:
    explicit XmlException(int code) : m_Code(code), m_Text(errorText(code)) {}
    const char* what() const noexcept override { return m_Text.c_str(); }
    int code() const { return m_Code; }

private:
    int m_Code;
    std::string m_Text;
};

[[noreturn]] void raiseError(int code);

class Attributes {
public:
    void add(const char* name, size_t nameLength, const char* value, size_t valueLength);
    std::string get(const std::string& name, const std::string& defaultValue) const;
    void clear() { m_Pairs.clear(); }
    const std::vector<std::pair<std::string, std::string>>& pairs() const { return m_Pairs; }

private:
    std::vector<std::pair<std::string, std::string>> m_Pairs;
};

struct Element {
    const char* tagStart = nullptr;
    const char* contentStart = nullptr;
    const char* name = nullptr;
    uint32_t nameLength = 0;

    bool isZero() const { return !tagStart && !contentStart && !name && nameLength == 0; }
    // The start tag ends with "/>": no content and no end tag.
    bool isEmpty() const { return isZero() || contentStart[-2] == '/'; }
    std::string nameText() const { return std::string(name, nameLength); }
    int readAttributes(Attributes& attributes) const;
};

class Parser {
public:
    Parser(const char* begin, const char* end, unsigned maxDepth = kDefaultMaxDepth)
        : m_Position(begin), m_End(end), m_MaxDepth(maxDepth) {}

    int readElement(Element& element, int flags = 0, const char* expectedName = nullptr);
    int readEndTag(const Element& element);
    int skipContent(const Element& element);

    TokenKind peekToken() const;
    const char* position() const { return m_Position; }
    unsigned depth() const { return m_Depth; }

private:
    void skipSpaces();
    std::pair<const char*, uint32_t> readName();
    std::pair<const char*, uint32_t> readEndTagName();
    void skipMarkup();
    void skipSpecial();
    void skipPast(const char* closing);

    const char* m_Position;
    const char* m_End;
    unsigned m_MaxDepth;
    unsigned m_Depth = 0;  // open elements that are not empty
};

// Length of text when the bytes at position begin with it, else 0.
size_t startsWith(const char* position, const char* end, const char* text);
std::string decodeEntities(const char* begin, const char* end);
void encodeUtf8(uint32_t codePoint, std::string& out);

}  // namespace LAX
}  // namespace VXUPD
