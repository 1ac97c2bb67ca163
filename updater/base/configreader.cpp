/*
 * Reads the configuration XML by recursive descent and copies the primary index location into the
 * caller's entry. For each element parse() calls startElement(), descends into the content, then
 * calls endElement(); the pair tracks the enclosing names and the skip count. Bad content is
 * thrown as an exception, which parse() turns into a trace and a false that the outer levels pass
 * up.
 */
#include "base/configreader.h"

#include <stdexcept>

namespace VXUPD {

namespace {
const char kSection[] = "UpdaterSettingsSection";
const char kDescription[] = "UpdateFileDescription";
}  // namespace

bool ConfigHandler::parse(LAX::Parser& parser, int depth) {
    const int level = depth + 1;
    // The root is read at level 1. A non-empty element opens a further level even without
    // children, so a 20th nested element passes only as an empty-element tag.
    if (level > kMaxDepth) {
        if (m_Log) m_Log->print("Configuration XML file parse error: recursive guard check failed");
        return false;
    }
    try {
        for (;;) {
            LAX::Element element;
            if (parser.readElement(element, 0) != 0) return true;
            LAX::Attributes attributes;
            element.readAttributes(attributes);
            startElement(element.nameText(), attributes);
            if (!element.isEmpty() && !parse(parser, depth + 1)) return false;
            endElement();
            parser.readEndTag(element);
        }
    } catch (const LAX::XmlException& error) {
        if (m_Log) m_Log->print("Configuration XML file parse exception: '%s'", error.what());
    } catch (const std::exception& error) {
        if (m_Log) m_Log->print("Configuration file parse exception: '%s'", error.what());
    }
    return false;
}

void ConfigHandler::startElement(const std::string& name, const LAX::Attributes& attributes) {
    if (m_Current.empty()) {
        m_Current = name;
    } else if (name != m_Current) {
        m_Enclosing.push_back(m_Current);
        m_Current = name;
    }
    // Inside an ignored element descendants are only counted: sites_list sets 1, its child site2
    // makes 2, and endElement() brings it back to 0. A description in there is ignored, not
    // rejected.
    if (m_SkipDepth != 0) {
        ++m_SkipDepth;
        return;
    }
    if (name == kSection) return;
    if (name == kDescription) {
        if (m_Enclosing.empty() || m_Enclosing.back() != kSection)
            throw std::runtime_error("Invalid parent section for " + name);
        readFileDescription(attributes);
        return;
    }
    ++m_SkipDepth;
}

void ConfigHandler::endElement() {
    if (!m_Enclosing.empty()) {
        m_Current = m_Enclosing.back();
        m_Enclosing.pop_back();
    }
    if (m_SkipDepth != 0) --m_SkipDepth;
}

void ConfigHandler::readFileDescription(const LAX::Attributes& attributes) {
    if (attributes.pairs().empty()) {
        if (m_Log) m_Log->print("Parsing primary index error: empty root update description file information section");
        throw std::runtime_error("Empty root update description file information section");
    }
    // Other attributes are ignored, and fields without an attribute keep their value.
    for (const auto& attribute : attributes.pairs()) {
        if (attribute.first == "Filename")
            m_Entry.fileName = attribute.second;
        else if (attribute.first == "RelativeSrvPath")
            m_Entry.relativeUrlPath = attribute.second;
        else if (attribute.first == "LocalPath")
            m_Entry.localPath = attribute.second;
    }
    if (m_Entry.fileName.empty()) throw std::runtime_error("Primary index XML parse error: file name is not specified");
}

// A section without a description also gives true and leaves the entry as it was, so true alone
// does not prove a file name.
bool parseUpdaterConfiguration(const char* begin, const char* end, FileInfo& entry, Log* log) {
    LAX::Parser parser(begin, end);
    ConfigHandler handler(entry, log);
    return handler.parse(parser, 0);
}

}  // namespace VXUPD
