/*
 * Turns the update settings into text for the trace and for update servers, and reads update
 * periods from XML attributes. The constructor fixes the session identifier, which both the dump
 * and the identity string then use. The dump is put together from the small text helpers further
 * down and ends with the identity string, so a change in any helper shows in the trace.
 */
#include "base/settings.h"

#include <cstdlib>
#include <ctime>

#include "base/digests.h"
#include "base/results.h"

namespace VXUPD {

void Credentials::set(const STRING& user, const STRING& secret) {
    userName = user;
    password = secret;
}

void Credentials::clear() {
    userName = STRING();
    password = STRING();
}

void AddressPort::set(const STRING& newAddress, uint32_t newPort) {
    address = newAddress;
    port = newPort;
}

// The cast keeps the low 16 bits, so port 65616 prints as 80, while operator== still compares all
// 32 bits.
std::string AddressPort::toString() const { return address.value() + ":" + std::to_string(uint16_t(port)); }

// Leaves the same state as a default-constructed object, so the two compare equal.
void AddressPort::clear() {
    address = STRING();
    port = 0;
}

namespace {

int nextSessionIdentifier() {
    // Seeding must come before rand(), and it restarts the sequence for every other user of rand()
    // in the process.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return std::rand();
}

const char* modeText(int mode) { return mode == FILTER_WHITE_LIST ? "while " : "black "; }

// The identity string's buffer: 512 characters, one of them kept for the terminator.
const size_t kIdentityCapacity = 511;

}  // namespace

UpdaterSettings::UpdaterSettings(Log* log, int installationIdentifier, int application, const char* buildIdentifier)
    : sources(log),
      installationIdentifier(installationIdentifier),
      buildIdentifier(buildIdentifier),
      application(application),
      sessionIdentifier(nextSessionIdentifier()) {}

std::string UpdaterSettings::toString(const std::string& prefix) const {
    const std::string end = "\n";
    std::string out;
    // Adds one prefixed and terminated line to out; text that brings its own line breaks or indent
    // is appended to out directly instead.
    auto line = [&](const std::string& text) { out += prefix + text + end; };
    line("local region " + region.value());
    line("language: " + language.value());
    line("OS: " + osText(osName, osVersion));
    line("Update objects: " + updateObjectsText(updateObjects));
    if (!updateComponents.empty()) line("Update white list component filter: " + joinStrings(updateComponents));
    // True also when the retranslate flag is set but no retranslation object is chosen, since both
    // are needed for a request.
    if (!retranslationRequested()) {
        line("Retranslation is not required");
    } else {
        line("Retranslation objects: " + updateObjectsText(retranslationObjects));
        if (!retranslateListedOnly) {
            line("Retranslate only listed applications mode disabled");
        } else {
            line("Retranslation filters: ");
            // The filter text spans two lines and indents each itself; line() would put the prefix
            // on the first one only.
            out += retranslationFilterText(retranslationFilter, "\t\t") + end;
        }
    }
    line("retranslation folder: " + retranslationFolder.value());
    line("temporary folder: " + temporaryFolder.value());
    line("Castellan transport is disabled");
    line("network timeout: " + std::to_string(networkTimeout));
    line(std::string("FTP works in ") + (passiveFtp ? "passive mode " : "active mode"));
    if (bypassProxyForLocal) line("bypass proxy server for local addresses mode");
    if (!detectProxy)
        line("proxy server address: " + proxyHost.value() + ":" + std::to_string(proxyPort));
    else
        line("obtain proxy server settings automatically");
    if (!proxyCredentials.userName.empty())
        line("proxy user name for authorization: " + proxyCredentials.userName.value());
    line("authorization methods: " + authorizationMethods.toString());
    line("Update build number filter: '" + buildNumberFilter.value() + "'");
    line("version: '" + versionFilter.value() + "'");
    line("  ** Data for statistics (not used for filtering) **");
    // The statistics lines stand one level deeper by doubling the prefix: a single tab becomes
    // two.
    const std::string twice = prefix + prefix;
    out += twice + "application: " + std::to_string(application) + end;
    out += twice + "build identifier: " + buildIdentifier.value() + end;
    out += twice + "installation identifier: " + std::to_string(installationIdentifier) + end;
    out += twice + "session identifier: " + std::to_string(sessionIdentifier) + end;
    // No end is added here, so the dump does not finish with a line break.
    out += twice + "updater identity string: " + identityText();
    return out;
}

// Writes seven encoded numbers, then the length of the base64 build identifier, then that base64
// text. If one of the seven does not fit, the result is empty; if only the length does not fit,
// the seven numbers are returned alone.
std::string UpdaterSettings::identityText() const {
    char table[64];
    initBase64UrlTable(table);
    char buffer[kIdentityCapacity + 1] = {0};
    size_t used = 0;
    // The order of the values is the format of the string. The masks bound two of them: 18 bits of
    // the installation identifier (300000 becomes 37856) and 6 bits of the session identifier
    // (1000 becomes 40).
    const uint32_t values[] = {uint32_t(application),
                               0,
                               0,
                               0,
                               uint32_t(installationIdentifier) & 0x3ffffu,
                               uint32_t(sessionIdentifier) & 0x3fu,
                               0};
    for (uint32_t value : values) {
        size_t count = 0;
        // Each call gets only the room still left and reports in count how many characters it
        // wrote, which moves the next number along.
        if (!encodeFiveBitNumber(table, value, buffer + used, kIdentityCapacity - used, count)) return std::string();
        used += count;
    }
    const Bytes encoded = base64EncodeBuffer(buildIdentifier.c_str(), buildIdentifier.length());
    // Counts up to the first zero byte or the end of the buffer, so a terminator in the encoded
    // bytes is not taken as text.
    size_t encodedLength = 0;
    while (encodedLength < encoded.size() && encoded[encodedLength] != 0) ++encodedLength;
    size_t count = 0;
    if (!encodeFiveBitNumber(table, uint32_t(encodedLength), buffer + used, kIdentityCapacity - used, count))
        return std::string(buffer, used);
    // With 20 characters used and 2 for the length, 489 remain: a 600 character text is cut to 489
    // and the total is 511. The length number written before it still says 600.
    const size_t room = kIdentityCapacity - used - count;
    const size_t take = encodedLength < room ? encodedLength : room;
    // With no text to add, used has not yet moved past the length number, so that number is
    // dropped too.
    if (take == 0) return std::string(buffer, used);
    std::string out(buffer, used + count);
    out.append(reinterpret_cast<const char*>(encoded.data()), take);
    return out;
}

std::string updateObjectsText(bool bases, bool urgentPatchesOnly, bool patches) {
    if (!bases && !urgentPatchesOnly && !patches) return "no object to update";
    std::string out = bases ? "update bases enabled" : "";
    // Full patches outrank the urgent-only flag: with both set, only "update patches enabled" is
    // named.
    if (patches)
        out += ", update patches enabled";
    else if (urgentPatchesOnly)
        out += ", update only urgent patches";
    return out;
}

std::string updateObjectsText(const UpdateObjects& objects) {
    return updateObjectsText(objects.bases, objects.urgentPatchesOnly, objects.patches);
}

std::string retranslationFilterText(const RetranslationFilter& filter, const std::string& indent) {
    return indent + "component " + modeText(filter.componentMode) + "list: " + joinStrings(filter.components) + "\n" +
           indent + "application " + modeText(filter.applicationMode) + "list: " +
           namedListsText(filter.applications);
}

std::string settingsVariableText(const SettingsVariable& variable) {
    return "name '" + variable.name.value() + "', type '" + variable.type.value() + "', value '" +
           variable.value.value() + "'";
}

std::string osText(const STRING& name, const STRING& version) {
    return "OS " + name.value() + " " + version.value();
}

void readUpdatePeriods(UpdatePeriods& periods, const LAX::Attributes& attributes) {
    for (const auto& attribute : attributes.pairs()) {
        // Stays null for attributes with other names, which are skipped.
        int* target = nullptr;
        if (attribute.first == "SuccPeriod")
            target = &periods.success;
        else if (attribute.first == "FailPeriod")
            target = &periods.failure;
        if (!target) continue;
        int value = 0;
        // Parsing goes through a local value, so bad text leaves the earlier period in place: "60"
        // and "x" on the defaults 120 and 20 give 60 and 20.
        if (STRING(attribute.second).toInt(value)) *target = value;
    }
}

}  // namespace VXUPD
