/*
 * Reads index XML into FileInfo entries, settings, a date and keys. parse walks the elements
 * recursively and hands each one to startElement, which picks a reader by name; a description is
 * multiplied by its sub-environments, expanded, checked and appended to the caller's vector. The
 * elements that refine a description come after it and work on the index range it left behind.
 * Readers report bad input by throwing, and parse turns that into a log line and false. The free
 * functions at the end cut off a signature block and run a handler for one purpose: a date, keys
 * or entries.
 */
#include "indexhandler.h"

#include <cstring>
#include <stdexcept>

#include "base/dates.h"
#include "base/digests.h"
#include "base/localfile.h"
#include "base/results.h"
#include "indexguard.h"
#include "qvsl_signature_format.h"
#include "sig6.h"

namespace VXUPD {

namespace {

// One value for the whole process, read at each expansion and not guarded by a lock, so set it
// before handlers run on other threads.
size_t g_MaxSubEnvironmentVariants = 256;

// Thrown out of the element readers and caught in parse, so one bad value fails the whole index
// and not just the element that holds it.
[[noreturn]] void fail(const std::string& text) { throw std::invalid_argument(text); }

void checkDate(const std::string& text) {
    if (!isValidDateText(STRING(text))) fail("Invalid date format '" + text + "'");
}

RangeFilter filterFrom(const std::string& text) {
    RangeFilter filter;
    for (const std::string& piece : splitStdString(text, ";")) filter.add(STRING(piece));
    return filter;
}

// Text that is not a number gives -1, so a bad FileSize does not fail the index.
int sizeFrom(const std::string& text) {
    int size = -1;
    return STRING(text).toInt(size) ? size : -1;
}

}  // namespace

size_t maxSubEnvironmentVariants() { return g_MaxSubEnvironmentVariants; }
void setMaxSubEnvironmentVariants(size_t count) { g_MaxSubEnvironmentVariants = count; }

IndexHandler::IndexHandler(std::vector<FileInfo>& entries, SignatureChecker& signatureChecker, const STRING& basePath,
                           bool retranslation, CallbackInterface& callbacks, Log* log)
    : entries(entries), signatureChecker(signatureChecker), basePath(basePath), retranslation(retranslation),
      callbacks(callbacks), log(log) {}

// Depth 0 is level 1, so depth 19 is the last one allowed and going inside an element found there
// fails. After false, entries, settings and date may still hold what was read before the failure;
// the caller has to discard them.
bool IndexHandler::parse(LAX::Parser& parser, int depth) {
    const int level = depth + 1;
    if (level > kMaxIndexDepth) {
        if (log) log->print("Parse error: too deep index file XML structure");
        return false;
    }
    // Each recursion level has its own handlers, so an exception is logged where it is caught and
    // the levels above see a plain false.
    try {
        LAX::Element element;
        LAX::Attributes attributes;
        for (;;) {
            // Zero means an element was read, a positive result ends this level normally, and a
            // negative one is an error to log.
            int result = parser.readElement(element);
            if (result == 0) {
                element.readAttributes(attributes);
                startElement(element.nameText(), attributes);
                // The inner call has already logged its failure, so nothing is added here. An
                // empty element has no content to descend into.
                if (!element.isEmpty() && !parse(parser, depth + 1)) return false;
                endElement();
                result = parser.readEndTag(element);
                if (result == 0) continue;
            }
            if (result > 0) return true;
            if (log) log->print("Index XML file parse error: '%d'", result);
            return false;
        }
    } catch (const LAX::XmlException& error) {
        if (log) log->print("Index file XML parse exception: '%s'", error.what());
    } catch (const std::exception& error) {
        if (log) log->print("Index file parse exception: '%s'", error.what());
    }
    return false;
}

void IndexHandler::startElement(const std::string& name, const LAX::Attributes& attributes) {
    // An unknown element hides its whole subtree, known names included. For an unknown element
    // around an OS, skipDepth goes 1, 2, then back to 1 and 0 as the two end. Known elements
    // outside such a subtree leave it at 0, and endElement then has nothing to undo.
    if (skipDepth != 0) {
        ++skipDepth;
        return;
    }
    if (name == "UpdateFiles") readUpdateFiles(attributes);
    else if (name == "UpdateSettings") readUpdateSettings(attributes);
    else if (name == "FileDescription" || name == "Registry") readFileDescription(attributes);
    else if (name == "LocLang") readLanguage(attributes);
    else if (name == "FromAppVersion") readFromAppVersion(attributes);
    else if (name == "OS") readPlatform(attributes);
    else ++skipDepth;
}

void IndexHandler::endElement() {
    if (skipDepth != 0) --skipDepth;
}

void IndexHandler::readUpdateFiles(const LAX::Attributes& attributes) {
    // The date is stored before it is checked, so after a failed parse it may hold the rejected
    // text; getIndexDate returns an empty string in that case.
    date = attributes.get("UpdateDate", "");
    checkDate(date.str());
}

void IndexHandler::readUpdateSettings(const LAX::Attributes& attributes) {
    SettingsVariable variable;
    for (const auto& pair : attributes.pairs()) {
        if (pair.first == "Name") variable.name = pair.second;
        else if (pair.first == "Type") variable.type = pair.second;
        else if (pair.first == "Value") variable.value = pair.second;
    }
    // Name and value must both be non-empty or the index fails; the type may be left out.
    if (variable.name.empty())
        fail("'UpdateSettings' variable name is not specified: '" + variable.name.str() +
             "', while parsing XML index file");
    if (variable.value.empty())
        fail("'UpdateSettings' value is not specified: '" + variable.name.str() + "', while parsing XML index file");
    settings.push_back(variable);
}

// Attributes apply in the order they come, so a later one overrides an earlier one that sets the
// same field. With basePath "index/", ServerFolder "x/" gives "index/x/" while RelativeSrvPath
// "x/" gives "x/"; with neither, the path is basePath itself. Unknown attributes are ignored.
void IndexHandler::readFileDescription(const LAX::Attributes& attributes) {
    FileInfo entry;
    entry.relativeUrlPath = basePath;
    std::string subEnvironments;
    for (const auto& pair : attributes.pairs()) {
        const std::string& name = pair.first;
        const std::string& value = pair.second;
        if (name == "Filename") entry.fileName = value;
        else if (name == "RelativeSrvPath") entry.relativeUrlPath = value;
        else if (name == "ServerFolder") entry.relativeUrlPath = basePath + value;
        else if (name == "LocalPath") entry.localPath = entry.originalLocalPath = value;
        else if (name == "UpdateType") entry.type = fileTypeFromName(value);
        else if (name == "UpdateObligation") entry.mandatory = isMandatoryObligation(value);
        else if (name == "ApplicationID" || name == "Build") entry.applicationFilter = filterFrom(value);
        else if (name == "ComponentID") entry.components = splitStdString(value, ",;");
        else if (name == "FileSign") entry.signature5 = value;
        else if (name == "MD5") entry.md5 = base64DecodeString(value.c_str());
        else if (name == "FileSize") entry.size = sizeFrom(value);
        else if (name == "FileDate") {
            checkDate(value);
            entry.date = value;
        } else if (name == "Comment") entry.comment = value;
        else if (name == "ToAppVersion") entry.toAppVersion = value;
        else if (name == "LocalizationSet6") entry.localizationSet = value;
        else if (name == "LocalizationSetCS") entry.localizationSetCS = value;
        else if (name == "SubEnvrnmnt") subEnvironments = value;
        else if (name == "FixName") entry.fixName = value;
        else if (name == "Body") entry.inlinedBody = base64DecodeString(value.c_str());
    }
    // originalLocalPath keeps the text as written in the index; the expansions below change
    // localPath alone.
    if (entry.originalLocalPath.empty()) entry.localPath = entry.originalLocalPath = "%BaseFolder%";
    if (entry.fileName.empty()) fail("File name is not specified while parsing XML file section");

    std::vector<FileInfo> variants = expandSubEnvironments(entry, subEnvironments);
    // The body goes to the key set once per description, not once per variant, and not before the
    // expansion has succeeded.
    if (entry.type == TYPE_REGISTRY || entry.type == TYPE_PUBLIC_KEY) signatureChecker.keySet().add(entry.inlinedBody);

    // lastFirst and lastEnd will bound the entries this description added, for the LocLang,
    // FromAppVersion and OS elements inside it. If every variant is refused the two are equal and
    // those elements change nothing, which keeps them off the previous description's entries.
    const size_t first = entries.size();
    for (FileInfo& variant : variants) {
        // Taken before the path variables are expanded because the check wants both forms; the
        // sub-environment values are already in it.
        const STRING writtenRelativePath = variant.relativeUrlPath;
        expandPathVariables(variant.localPath, callbacks, retranslation);
        expandPathVariables(variant.relativeUrlPath, callbacks, retranslation);
        if (checkPaths) {
            const std::string unsafe = unsafeIndexEntryValue(variant, writtenRelativePath, retranslation, callbacks);
            if (!unsafe.empty()) {
                if (log)
                    log->print("Index entry refused, unsafe name or path: '%s'", escapeControlBytes(unsafe).c_str());
                continue;
            }
        }
        entries.push_back(variant);
    }
    lastFirst = int(first);
    lastEnd = int(entries.size());
}

void IndexHandler::readLanguage(const LAX::Attributes& attributes) {
    const STRING language = attributes.get("Lang", "");
    // Applies to every variant of the latest description. Before the first description the range
    // is 0 to 0 and the loop does not run.
    for (int i = lastFirst; i < lastEnd; ++i) entries[size_t(i)].languages.push_back(language);
}

void IndexHandler::readFromAppVersion(const LAX::Attributes& attributes) {
    const STRING version = attributes.get("Version", "");
    for (int i = lastFirst; i < lastEnd; ++i) entries[size_t(i)].fromAppVersions.push_back(version);
}

void IndexHandler::readPlatform(const LAX::Attributes& attributes) {
    const std::pair<STRING, STRING> platform(attributes.get("Name", ""), attributes.get("Version", ""));
    for (int i = lastFirst; i < lastEnd; ++i) entries[size_t(i)].osList.push_back(platform);
}

// Takes text such as "V0=(a,b);V1=(c,d)" and handles one item at a time, replacing the working set
// with its copies. In retranslation the set grows from 1 to 2 to 4, since a mirror needs all
// values; in an update one value is chosen per item and the set stays at one entry.
std::vector<FileInfo> IndexHandler::expandSubEnvironments(const FileInfo& entry, const std::string& text) {
    std::vector<FileInfo> working(1, entry);
    for (const std::string& item : splitStdString(text, ";")) {
        const std::vector<std::string> pieces = splitStdString(item, "=");
        // Items without exactly one name and one value part are passed over. The length test
        // protects the substr below, which removes the first and last character: "()" leaves an
        // empty list, and a single character would make the length wrap round.
        if (pieces.size() != 2 || pieces[1].size() < 2) continue;
        const std::string& name = pieces[0];
        const std::vector<std::string> values = splitStdString(pieces[1].substr(1, pieces[1].size() - 2), ",");

        std::vector<std::string> chosen;
        if (retranslation) {
            chosen = values;
        } else {
            // An item without values leaves the entry as it is.
            if (values.empty()) continue;
            // The first value is the default. It gives way to a listed value equal to the folder
            // variable of the same name, whose key carries the percent signs.
            chosen.push_back(values.front());
            const std::string reference = "%" + name + "%";
            for (const auto& variable : callbacks.updaterSettings().folderVariables) {
                if (variable.first != reference) continue;
                for (const std::string& value : values)
                    if (variable.second == value) chosen.front() = value;
                break;
            }
        }
        // Dividing avoids an overflow in the product and is still exact: with a limit of 256 and
        // three values the quotient is 85, so 85 entries may become 255 but 86 may not become 258.
        // The empty test prevents a division by zero.
        if (!chosen.empty() && working.size() > g_MaxSubEnvironmentVariants / chosen.size())
            fail("too many sub-environment variants");

        std::vector<FileInfo> next;
        next.reserve(working.size() * chosen.size());
        for (const FileInfo& base : working) {
            for (const std::string& value : chosen) {
                // The table holds this item's variable alone, so an entry picks up its values item
                // by item as the outer loop goes on.
                const VariableTable table{{STRING("%" + name + "%"), STRING(value)}};
                FileInfo copy = base;
                expandVariables(copy.localPath, callbacks, table, retranslation);
                expandVariables(copy.relativeUrlPath, callbacks, table, retranslation);
                for (std::string& component : copy.components) {
                    STRING text(component);
                    expandVariables(text, callbacks, table, retranslation);
                    component = text.str();
                }
                for (STRING& language : copy.languages) expandVariables(language, callbacks, table, retranslation);
                expandVariables(copy.localizationSet, callbacks, table, retranslation);
                expandVariables(copy.localizationSetCS, callbacks, table, retranslation);
                next.push_back(copy);
            }
        }
        working.swap(next);
    }
    return working;
}

size_t signedIndexLength(const Bytes& content) {
    const unsigned char* begin = content.data();
    const unsigned char* end = begin + content.size();
    const unsigned char* marker = begin;
    for (;;) {
        // The range test comes first so that memchr is not called on an empty rest, which also
        // covers empty content.
        marker = static_cast<const unsigned char*>(
            marker < end ? std::memchr(marker, qvsl::kMarker[0], size_t(end - marker)) : nullptr);
        if (marker == nullptr || size_t(end - marker) < sizeof qvsl::kMarker) return content.size();
        if (std::memcmp(marker, qvsl::kMarker, sizeof qvsl::kMarker) == 0) break;
        ++marker;
    }
    // Only the first marker counts, and only when a whole block follows it.
    if (size_t(end - marker) < qvsl::kBlockSize) return content.size();
    // The end tag occupies the last bytes of the block, so its place follows from the marker.
    // Without it the marker is taken as ordinary content and the whole buffer counts.
    const unsigned char* tag = marker + qvsl::kBlockSize - sizeof qvsl::kEndTag;
    if (std::memcmp(tag, qvsl::kEndTag, sizeof qvsl::kEndTag) != 0) return content.size();
    return size_t(marker - begin);
}

namespace {

// The parser is given pointers into content, so content must stay alive and unchanged until parse
// returns.
bool parseSignedPart(IndexHandler& handler, const Bytes& content) {
    const char* begin = reinterpret_cast<const char*>(content.data());
    LAX::Parser parser(begin, begin + signedIndexLength(content));
    return handler.parse(parser, 0);
}

}  // namespace

STRING getIndexDate(const STRING& path, CallbackInterface& callbacks) {
    Log* log = callbacks.log;
    Bytes content;
    const int result = LocalFile(path, log).read(content);
    if (!isSuccessResult(result)) {
        if (log)
            log->print("Failed to get date from XML index file '%s', failed to read file, result '%s'", path.c_str(),
                       resultText(result).c_str());
        return STRING();
    }
    if (content.empty()) {
        if (log)
            log->print("Failed to get date from XML index file '%s', file is corrupted, file size is %d", path.c_str(),
                       0);
        return STRING();
    }
    // The entries and the checker are thrown away on return; the handler needs them to run, but
    // the date is the one result used here.
    std::vector<FileInfo> entries;
    SignatureChecker checker(log);
    IndexHandler handler(entries, checker, STRING(), false, callbacks, log);
    handler.checkPaths = false;
    if (!parseSignedPart(handler, content)) {
        if (log) log->print("Failed to get date from XML index file '%s', parse error", path.c_str());
        return STRING();
    }
    return handler.date;
}

bool readIndexKeys(const Bytes& content, SignatureChecker& checker, CallbackInterface& callbacks, Log* log) {
    // The entries are dropped; the keys reach the caller's checker while readFileDescription
    // handles each registry or key entry.
    std::vector<FileInfo> entries;
    IndexHandler handler(entries, checker, STRING(), false, callbacks, log);
    handler.checkPaths = false;
    return parseSignedPart(handler, content);
}

void installIndexKeyReader() { setIndexKeyReader(readIndexKeys); }

bool parseIndexContent(IndexHandler& handler, const Bytes& content) { return parseSignedPart(handler, content); }

}  // namespace VXUPD
