/*
 * Checks signature 6 of content held in memory through the QVSL library. SignatureChecker is the
 * outer face and Signature6Context holds the library handle, the key registries and the list with
 * the object being checked. Key bodies gather in the key set, and the next check loads the new
 * ones and prepares the registry set before it judges any content. Each check then puts the
 * content and its file name into a fresh object list, runs the library and reads from the result
 * whether the signature lies inside the content and how many bytes it covers. That length stays in
 * the context until the next check, so it must be read before the checker is used again.
 */
#include "sig6.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "base/results.h"
#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_text.h"

namespace VXUPD {

namespace {

IndexKeyReader g_IndexKeyReader = nullptr;
// 512 shifted left by 20 is 536870912 bytes, the cap for checkFile and for entries whose size is
// unknown.
uint64_t g_MaxCheckedFileSize = uint64_t(512) << 20;

std::string quotedResult(uint32_t code) { return "'" + qvslResultText(code) + "'"; }

// The hashing property of a name: its last component, lower-cased byte by
// byte, widened to 16-bit units and closed by a zero unit.
std::vector<uint16_t> nameProperty(const std::string& name) {
    // Trailing slashes are dropped first. For "/a/Base.XML/" end goes from 12 to 11, the last
    // slash before it is at 2, start becomes 3, and the result is "base.xml" plus the zero, 9
    // units.
    size_t end = name.size();
    while (end > 1 && name[end - 1] == '/') --end;
    size_t start = name.rfind('/', end == 0 ? 0 : end - 1);
    start = (start == std::string::npos || end == 0) ? 0 : start + 1;
    // For a name of slashes alone the line above gives start 1 and an empty component; this keeps
    // the single "/".
    if (end == 1 && name[0] == '/') start = 0;
    std::vector<uint16_t> units;
    for (size_t i = start; i < end; ++i)
        units.push_back(uint16_t(static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[i])))));
    units.push_back(0);
    return units;
}

}  // namespace

void setIndexKeyReader(IndexKeyReader reader) { g_IndexKeyReader = reader; }
uint64_t maxCheckedFileSize() { return g_MaxCheckedFileSize; }
void setMaxCheckedFileSize(uint64_t bytes) { g_MaxCheckedFileSize = bytes; }

void Signature6KeySet::add(const Bytes& body) {
    if (body.empty()) return;
    // The value true marks a body not yet handed to the library. A duplicate changes neither the
    // map nor m_Changed, so it causes no new preparation.
    if (m_Bodies.emplace(body, true).second) m_Changed = true;
}

// The registries live as long as the context and only grow, while the object list is replaced by
// each check that gets as far as building one.
class Signature6Context {
public:
    explicit Signature6Context(Log* log);
    ~Signature6Context();
    bool check(const Bytes& content, const STRING& name, bool& inside, STRING& error);

    Signature6KeySet keys;
    Log* log;
    DT_Node* library = nullptr;
    int counter = 0;
    DT_Node* registries = nullptr;
    DT_Node* objects = nullptr;
    // Reset to 0 when a check starts and set only when it passes, so 0 also follows every failure.
    uint64_t signedLength = 0;

private:
    bool prepare(STRING& error);
    void reportList(DT_Node* list, const char* phase);
    void deleteList(DT_Node*& list);
    bool readSignatureType(DT_Node* object, size_t contentSize, bool& inside);
};

// Failures here are only logged. The pointer left null is what later makes check or prepare
// refuse.
Signature6Context::Signature6Context(Log* contextLog) : log(contextLog) {
    library = QVSL_InitLibrary(std::malloc, std::free, nullptr, 1);
    if (library == nullptr) {
        if (log) log->print("Failed to initialize QVSL library for signature check");
        return;
    }
    QVSL_ParList_Create(&registries);
    if (registries == nullptr && log) log->print("Failed to create QVSL parameters list for signature check");
}

// Both lists are deleted while the library is still initialized.
Signature6Context::~Signature6Context() {
    deleteList(registries);
    deleteList(objects);
    if (library != nullptr) {
        uint32_t result = QVSL_DeInitLibrary(library, 0);
        if (result != QVSL_SUCCESS && log)
            log->print("Warning: failed to de-initialize QVSL library, result '%s'", qvslResultText(result).c_str());
    }
}

void Signature6Context::deleteList(DT_Node*& list) {
    if (list == nullptr) return;
    uint32_t result = QVSL_ParList_Delete(list);
    if (result != QVSL_SUCCESS && log)
        log->print("Warning: delete QVSL list error, result '%s'", qvslResultText(result).c_str());
    // Cleared through the reference even when the deletion reported an error, so the same list is
    // not deleted twice.
    list = nullptr;
}

// Diagnostic only: odd results are logged and the verdict is left alone. QVSL_NOT_CHECKED_YET is
// passed over because the list is also walked before the check has run.
void Signature6Context::reportList(DT_Node* list, const char* phase) {
    uint32_t result = 0;
    for (uint32_t id = QVSL_ParList_GetFirstObject(list, &result); id != 0;
         id = QVSL_ParList_GetNextObject(list, id, &result)) {
        if (result != QVSL_SUCCESS && result != QVSL_NOT_CHECKED_YET && log)
            log->print("Warning: QVSL list is not correct (%s), object identifier %d, result '%s'", phase, int(id),
                       qvslResultText(result).c_str());
    }
}

bool Signature6Context::prepare(STRING& error) {
    if (registries == nullptr) {
        if (log) log->print("Failed to create QVSL parameters list for signature check");
        return false;
    }
    for (auto& body : keys.m_Bodies) {
        // Bodies loaded by an earlier call are skipped, since the registries list still holds
        // them.
        if (!body.second || body.first.empty()) continue;
        if (QVSL_ParList_AddRegistry(registries, 0, body.first.data(), uint32_t(body.first.size()), nullptr,
                                     nullptr) == nullptr) {
            error += "Signature 6 check error: failed to add registry to set, result " +
                     quotedResult(QVSL_ParList_GetResult(registries));
            return false;
        }
        // Cleared body by body, so a failure further on does not undo it. If the second of three
        // new bodies is refused, the next call starts again at that one and does not add the first
        // twice.
        body.second = false;
    }
    uint32_t result = QVSL_PrepareRegsSet(library, registries, 0);
    if (result != QVSL_SUCCESS) {
        error += "Signature 6 check error: failed to prepare registry set, result " + quotedResult(result);
        return false;
    }
    reportList(registries, "preparing");
    return true;
}

// Turns a successful library check into the verdict. Type 1 covers the whole content and type 2
// only a stated length; any other type, or a property that cannot be read, makes the check fail
// even though the library accepted the object.
bool Signature6Context::readSignatureType(DT_Node* object, size_t contentSize, bool& inside) {
    reportList(objects, "checking if inside signature");
    int32_t type = -1;
    uint32_t size = sizeof type;
    uint32_t result = QVSL_ParList_GetObjectProp(objects, object, QVSL_PROP_SIGNATURE_TYPE, &type, &size);
    if (result != QVSL_SUCCESS) {
        if (log)
            log->print("Signature 6 check error: failed to determine if file is signed inside or not, unexpected code %s",
                       qvslResultText(result).c_str());
        return false;
    }
    // Anything but four bytes means that type was not filled as the int32_t compared below.
    if (size != 4) {
        if (log) log->print("Signature 6 check error: unexpected signature type property size %d, expected %d", int(size), 4);
        return false;
    }
    if (type == 2) {
        uint32_t length = 0;
        uint32_t lengthSize = sizeof length;
        if (QVSL_ParList_GetObjectProp(objects, object, qvsl::kPropSignedLength, &length, &lengthSize) != QVSL_SUCCESS ||
            lengthSize != sizeof length || length > contentSize) {
            // An inside signature that does not say what it covers vouches for nothing.
            if (log) log->print("Signature 6 check error: inside signature without signed length");
            return false;
        }
        // With 1000 bytes of content and a length of 900, signedLength becomes 900 and the last
        // 100 bytes are not covered; a length of 1001 was refused above.
        inside = true;
        signedLength = length;
        return true;
    }
    if (type == 1) {
        inside = false;
        signedLength = contentSize;
        return true;
    }
    if (log) log->print("Signature 6 check error: unexpected signature type %d", int(type));
    return false;
}

// Success is reported only by the return value. Error text is appended to what the caller passed
// in, and some failures go to the log alone.
bool Signature6Context::check(const Bytes& content, const STRING& name, bool& inside, STRING& error) {
    signedLength = 0;
    if (library == nullptr) {
        if (log) log->print("Signature 6 check error: library initialization error");
        return false;
    }
    if (keys.empty()) {
        error += "Signature 6 check error: registry set is empty";
        return false;
    }
    // Preparation is put off until a check needs it. When it fails, m_Changed stays set and the
    // next check tries again.
    if (keys.m_Changed) {
        if (!prepare(error)) return false;
        keys.m_Changed = false;
    }
    // Drops the object of the previous check, so the results read below belong to this content
    // alone.
    deleteList(objects);
    QVSL_ParList_Create(&objects);
    if (objects == nullptr) {
        error += "Signature 6 check error: unable to create QVSL list, result " +
                 quotedResult(QVSL_ParList_GetResult(nullptr));
        return false;
    }
    // Incremented before use, so the first identifier is 1; reportList takes 0 as the end of the
    // list.
    const uint32_t identifier = uint32_t(++counter);
    DT_Node* object = QVSL_ParList_AddBufferedObject(objects, identifier, content.empty() ? nullptr : content.data(),
                                                     uint32_t(content.size()), nullptr, nullptr);
    if (object == nullptr) {
        error += "Signature 6 check error: failed to add buffered file to QVSL library, result " +
                 quotedResult(QVSL_ParList_GetResult(objects));
        return false;
    }
    reportList(objects, "adding object");
    // The name takes part in the hash, so the same bytes under another last component are a
    // different input. The directory and ASCII letter case do not matter.
    std::vector<uint16_t> property = nameProperty(name.str());
    // The size is in bytes and includes the closing zero: "base.xml" gives 9 units and 18 bytes.
    uint32_t result = QVSL_ParList_SetObjectProp(objects, object, property.data(), uint32_t(property.size() * 2));
    if (result != QVSL_SUCCESS) {
        error += "Signature 6 check error: failed to set hashing property file name, result " + quotedResult(result);
        return false;
    }
    result = QVSL_CheckObjectsUsingRegsSet(library, objects, 0);
    if (result == QVSL_SUCCESS) {
        usleep(1000);
        usleep(1000);
        DT_Node* found = QVSL_ParList_GetObject(objects, identifier, nullptr, nullptr);
        if (found == nullptr) {
            if (log)
                log->print("Signature 6 check error: failed to get object with identifier %d from list, error '%s'",
                           int(identifier), qvslResultText(QVSL_ParList_GetResult(objects)).c_str());
            return false;
        }
        return readSignatureType(found, content.size(), inside);
    }
    error += "Signature 6 check failed";
    // This code only says that some object failed, so it is left out and the object's own result
    // is added below instead.
    if (result != QVSL_ERROR_PROCESSING_OBJECT_LIST) error += ", generic result " + quotedResult(result);
    uint32_t objectResult = 0xFFFFFFFFu;
    QVSL_ParList_GetFirstObject(objects, &objectResult);
    // A plainly invalid signature adds nothing more to the message; other results are named.
    if (objectResult != QVSL_SIGNATURE_NOT_VALID) error += ", result " + quotedResult(objectResult);
    return false;
}

SignatureChecker::SignatureChecker(Log* log) : m_Log(log), m_Context(new Signature6Context(log)) {}

SignatureChecker::~SignatureChecker() = default;

Signature6KeySet& SignatureChecker::keySet() { return m_Context->keys; }
uint64_t SignatureChecker::signedLength() const { return m_Context->signedLength; }
int SignatureChecker::objectCounter() const { return m_Context->counter; }
// True after new keys arrive, until a check has prepared them successfully.
bool SignatureChecker::changed() const { return m_Context->keys.m_Changed; }

// The reader receives this checker and can add bodies through keySet. Keys read here take effect
// at the next check, not at once.
void SignatureChecker::readKeys(const Bytes& content, CallbackInterface& callbacks) {
    if (content.empty()) {
        if (m_Log) m_Log->print("Failed to read signature 6 first and second level keys, buffer is corrupted");
        return;
    }
    if (g_IndexKeyReader != nullptr && g_IndexKeyReader(content, *this, callbacks, m_Log)) {
        // Set even when no body was new, which makes the next check prepare the registry set
        // again.
        m_Context->keys.m_Changed = true;
        return;
    }
    if (m_Log) m_Log->print("Failed to read signature 6 first and second level keys, XML parse error");
}

// For callers that have already read the file: a failed read is reported as an error here and
// never reaches the library.
bool SignatureChecker::checkReadContent(const STRING& path, int readResult, const Bytes& content, bool& inside,
                                        STRING& error) {
    if (!isSuccessResult(readResult)) {
        error += "Signature 6 check error: unable to read content of file '" + path.str() + "', result '" +
                 resultText(readResult) + "'";
        return false;
    }
    const bool passed = m_Context->check(content, path, inside, error);
    if (!passed) error += ". Current file '" + path.str() + "'";
    m_Context->log = m_Log;
    return passed;
}

bool SignatureChecker::checkFile(const STRING& path, bool& inside, STRING& error) {
    Bytes content;
    const int result = LocalFile(path, m_Log).read(content, g_MaxCheckedFileSize);
    return checkReadContent(path, result, content, inside, error);
}

// Same check as checkReadContent for content with no read result; the name supplies the hashing
// property and is not added to the error text.
bool SignatureChecker::checkBuffer(const Bytes& content, const STRING& name, bool& inside, STRING& error) {
    const bool passed = m_Context->check(content, name, inside, error);
    m_Context->log = m_Log;
    return passed;
}

}  // namespace VXUPD
