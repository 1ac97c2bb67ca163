// Signature 6: a content is genuine when the QVSL library finds its hash in a
// trusted registry or verifies an inside signature in it with a trusted key.
// The registry and key bodies arrive inside update indexes; the checker keeps
// them, prepares them into one registry set and checks contents against it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "base/hostinterfaces.h"
#include "base/localfile.h"
#include "base/vxstring.h"

namespace VXUPD {

class Signature6Context;

// Registry and key bodies in unsigned byte order, each with its pending flag
// (1 until handed to the library).
class Signature6KeySet {
public:
    // An empty body or one already held is ignored; a new one is pending and
    // marks the set changed.
    void add(const Bytes& body);
    size_t size() const { return m_Bodies.size(); }
    bool empty() const { return m_Bodies.empty(); }

private:
    friend class Signature6Context;
    friend class SignatureChecker;
    std::map<Bytes, bool> m_Bodies;
    bool m_Changed = false;
};

class SignatureChecker;

// Parses an index held in memory and adds the body of every registry and key
// entry to the checker's key set; false when the index cannot be parsed. The
// update library core installs its index reader here.
using IndexKeyReader = bool (*)(const Bytes& content, SignatureChecker& checker, CallbackInterface& callbacks,
                                Log* log);
void setIndexKeyReader(IndexKeyReader reader);

// Largest file checkFile reads (a larger one fails as unreadable).
uint64_t maxCheckedFileSize();
void setMaxCheckedFileSize(uint64_t bytes);

class SignatureChecker {
public:
    explicit SignatureChecker(Log* log);
    ~SignatureChecker();
    SignatureChecker(const SignatureChecker&) = delete;
    SignatureChecker& operator=(const SignatureChecker&) = delete;

    Signature6KeySet& keySet();
    // Takes the registry and key bodies an index in memory carries.
    void readKeys(const Bytes& content, CallbackInterface& callbacks);
    // inside: set when the content carries an inside signature, cleared when a
    // registry lists its hash. Reasons are appended to error.
    bool checkFile(const STRING& path, bool& inside, STRING& error);
    bool checkBuffer(const Bytes& content, const STRING& name, bool& inside, STRING& error);
    // checkFile's decision on a content already read with LocalFile::read.
    bool checkReadContent(const STRING& path, int readResult, const Bytes& content, bool& inside, STRING& error);

    // Bytes the last passed check vouches for: the part before an inside
    // signature block, or the whole content for a registry hit; 0 otherwise.
    uint64_t signedLength() const;
    // Identifier of the last object checked (one per check that got that far).
    int objectCounter() const;
    bool changed() const;
    Log* log() const { return m_Log; }

private:
    Log* m_Log;
    std::unique_ptr<Signature6Context> m_Context;
};

}  // namespace VXUPD
