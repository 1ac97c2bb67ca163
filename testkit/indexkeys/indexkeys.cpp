/*
 * Gathers signature keys from the XML of an index. readIndexKeys sets a parser over the content,
 * and walk goes through the elements depth first, putting each decoded key straight into the
 * checker's key set. install registers readIndexKeys with VXUPD as its key reader.
 */
#include "indexkeys.h"

#include "base/digests.h"
#include "base/laxxml.h"

namespace indexkeys {

namespace {

// Handles one level of elements and calls itself for the children. The parser's first non-zero
// result ends the level and is returned; a negative one means failure.
int walk(VXUPD::LAX::Parser& parser, VXUPD::SignatureChecker& checker) {
    VXUPD::LAX::Element element;
    int result;
    while ((result = parser.readElement(element)) == 0) {
        const std::string name = element.nameText();
        if (name == "FileDescription" || name == "Registry") {
            VXUPD::LAX::Attributes attributes;
            element.readAttributes(attributes);
            std::string type, body;
            for (const auto& pair : attributes.pairs()) {  // the later one wins
                if (pair.first == "UpdateType") type = pair.second;
                if (pair.first == "Body") body = pair.second;
            }
            if ((type == "REGISTRY" || type == "VXKEY") && !body.empty()) {
                checker.keySet().add(VXUPD::base64DecodeString(body.c_str()));
            }
        }
        if (!element.isEmpty()) {
            // A result above zero is just the end of the child level, so only a negative one is
            // passed up.
            const int children = walk(parser, checker);
            if (children < 0) return children;
        }
        result = parser.readEndTag(element);
        if (result != 0) break;
    }
    return result;
}

}  // namespace

bool readIndexKeys(const VXUPD::Bytes& content, VXUPD::SignatureChecker& checker, VXUPD::CallbackInterface&,
                   VXUPD::Log*) {
    const char* begin = reinterpret_cast<const char*>(content.data());
    VXUPD::LAX::Parser parser(begin, begin + content.size());
    try {
        // Keys added before a failure stay in the checker even when this returns false.
        return walk(parser, checker) >= 0;
    } catch (const VXUPD::LAX::XmlException&) {
        return false;
    }
}

void install() { VXUPD::setIndexKeyReader(readIndexKeys); }

}  // namespace indexkeys
