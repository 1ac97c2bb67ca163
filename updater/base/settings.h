// The settings record through which a host tells the update library what to do,
// its small value types, and the texts the library traces about them: the
// settings dump, the authorization, phase and object texts, and the updater
// identity string sent to update servers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/authorization.h"
#include "base/journal.h"
#include "base/laxxml.h"
#include "base/results.h"
#include "base/sources.h"
#include "base/vxstring.h"

namespace VXUPD {

enum FilterMode { FILTER_BLACK_LIST = 0, FILTER_WHITE_LIST = 1 };

struct RetranslationFilter {
    explicit RetranslationFilter(int componentMode = FILTER_WHITE_LIST, int applicationMode = FILTER_WHITE_LIST)
        : componentMode(componentMode), applicationMode(applicationMode) {}

    int componentMode;
    std::vector<std::string> components;
    int applicationMode;
    NamedLists applications;
};

struct Credentials {
    void set(const STRING& user, const STRING& password);
    STRING user() const { return userName; }
    void clear();

    STRING userName;
    STRING password;  // never traced
};

struct AddressPort {
    AddressPort() = default;
    AddressPort(const STRING& address, uint32_t port) : address(address), port(port) {}
    void set(const STRING& address, uint32_t port);
    // The address, ":" and the port as an unsigned 16-bit number.
    std::string toString() const;
    void clear();
    bool operator==(const AddressPort& other) const { return address == other.address && port == other.port; }
    bool operator!=(const AddressPort& other) const { return !(*this == other); }

    STRING address;
    uint32_t port = 0;
};

struct UpdatePeriods {
    UpdatePeriods(int success = 120, int failure = 20) : success(success), failure(failure) {}

    int success;
    int failure;
};

// What an update or a retranslation fetches.
struct UpdateObjects {
    UpdateObjects() = default;
    UpdateObjects(bool bases, bool urgentPatchesOnly, bool patches)
        : bases(bases), urgentPatchesOnly(urgentPatchesOnly), patches(patches) {}
    bool any() const { return bases || urgentPatchesOnly || patches; }

    bool bases = false;
    bool urgentPatchesOnly = false;
    bool patches = false;
};

// One UpdateSettings variable of an update index.
struct SettingsVariable {
    STRING name;
    STRING type;
    STRING value;
};

// Folder variables are named with their '%' delimiters ("%BaseFolder%") and
// searched first to last.
struct UpdaterSettings {
    // Seeds the process-wide pseudo-random generator with the current time and
    // takes the next number as the session identifier.
    explicit UpdaterSettings(Log* log = nullptr, int installationIdentifier = 0, int application = 0,
                             const char* buildIdentifier = "");

    bool updateRequested() const { return updateObjects.any(); }
    bool retranslationRequested() const { return retranslate && retranslationObjects.any(); }
    // The multi-line dump traced at the start of every pass; never the password.
    std::string toString(const std::string& prefix) const;
    // The identity string sent as user agent: at most 511 characters.
    std::string identityText() const;

    STRING temporaryFolder;
    VariableTable folderVariables;
    STRING region{"<default>"};
    STRING language;
    STRING osName;
    STRING osVersion;
    SourceList sources;
    STRING proxyHost;
    bool bypassProxyForLocal = false;
    uint16_t proxyPort = 0;
    bool detectProxy = false;
    Credentials proxyCredentials;
    AuthorizationList authorizationMethods;
    UpdateObjects updateObjects;
    std::vector<std::string> updateComponents;
    bool retranslate = false;
    STRING retranslationFolder;
    UpdateObjects retranslationObjects;
    RetranslationFilter retranslationFilter;
    bool retranslateListedOnly = false;
    STRING buildNumberFilter;
    STRING versionFilter;
    int installationIdentifier;
    STRING buildIdentifier;
    int application;
    bool passiveFtp = true;
    int networkTimeout = 0;
    int sessionIdentifier;
    // Largest updater configuration file readXmlConfiguration reads.
    uint64_t maxXmlConfigurationSize = 1024 * 1024;
};

std::string updateObjectsText(bool bases, bool urgentPatchesOnly, bool patches);
std::string updateObjectsText(const UpdateObjects& objects);
std::string retranslationFilterText(const RetranslationFilter& filter, const std::string& indent);
std::string settingsVariableText(const SettingsVariable& variable);
std::string osText(const STRING& name, const STRING& version);
// "SuccPeriod" and "FailPeriod" (exact names), each only for a run of digits that fits an int.
void readUpdatePeriods(UpdatePeriods& periods, const LAX::Attributes& attributes);

}  // namespace VXUPD
