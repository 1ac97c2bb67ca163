// lyrkit_basesource: an update source for a bases folder, as the update
// program reads it from a folder, an HTTP or an FTP server.
//
//   lyrkit_basesource OUT --from BASESDIR [--date "DDMMYYYY hhmm"] [--signature6]
//   lyrkit_basesource OUT --synthetic COUNT [--version V] [--size BYTES] [--signature6]
//
// OUT/index/master.xml, the primary index signed with the kit's built-in key,
// lists every file of OUT/bases/ with its size and MD5, component DAZ. With
// --signature6 the entries carry no MD5: the index carries the kit's
// signature 6 registries instead, which list every file's hash, so signature
// 6 alone proves the files. OUT/keys/ holds the keys a checker needs:
// root-keys.vxrg, the kit's root key registry, and signature5.key, the
// kit's built-in signature 5 key in its text form. With
// --from the files are those of BASESDIR (its master.xml aside), and the
// index is dated one day after BASESDIR's master.xml unless --date says
// otherwise. With --synthetic the files are COUNT base files of 4 to 64 KiB
// whose content depends on the version V (1 by default), dated V days after
// 1 January 2024. OUT is built afresh.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/digests.h"
#include "kit_keys.h"
#include "kit_signer.h"
#include "qvsl_signer.h"
#include "sig6.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string md5Text(const Bytes& content) {
    unsigned char digest[16];
    VXUPD::calculateBufferMd5(content.data(), content.size(), digest);
    const Bytes text = VXUPD::base64EncodeBuffer(digest, sizeof digest);
    return std::string(reinterpret_cast<const char*>(text.data()));
}

// "DDMMYYYY hhmm" of a time, and back (0 when the text is not one).
std::string dateText(time_t when) {
    struct tm parts {};
    ::gmtime_r(&when, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%04d %02d%02d", parts.tm_mday, parts.tm_mon + 1, parts.tm_year + 1900,
                  parts.tm_hour, parts.tm_min);
    return text;
}

time_t parseDate(const std::string& text) {
    struct tm parts {};
    if (std::sscanf(text.c_str(), "%2d%2d%4d %2d%2d", &parts.tm_mday, &parts.tm_mon, &parts.tm_year, &parts.tm_hour,
                    &parts.tm_min) != 5)
        return 0;
    parts.tm_mon -= 1;
    parts.tm_year -= 1900;
    return ::timegm(&parts);
}

// The UpdateDate of a master.xml, or "".
std::string indexDate(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return "";
    const Bytes content = readFile(path);
    const std::string text(content.begin(), content.end());
    const size_t at = text.find("UpdateDate=\"");
    if (at == std::string::npos) return "";
    const size_t end = text.find('"', at + 12);
    return end == std::string::npos ? "" : text.substr(at + 12, end - at - 12);
}

struct SourceFile {
    std::string name;
    Bytes content;
};

Bytes syntheticContent(unsigned number, int version, long fixedSize) {
    const size_t size = fixedSize > 0 ? size_t(fixedSize) : 4096 + (size_t(number) * 7919u) % (60u * 1024u);
    Bytes content(size);
    uint32_t state = number * 2654435761u + uint32_t(version) * 40503u + 1u;
    for (uint8_t& byte : content) {
        state = state * 1103515245u + 12345u;
        byte = uint8_t(state >> 16);
    }
    return content;
}

std::string base64(const Bytes& bytes) {
    const Bytes text = VXUPD::base64EncodeBuffer(bytes.data(), bytes.size());
    return std::string(reinterpret_cast<const char*>(text.data()));
}

void writeSource(const fs::path& out, const std::vector<SourceFile>& files, const std::string& date,
                 bool signature6) {
    fs::remove_all(out);
    std::string index = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UpdateFiles UpdateDate=\"" + date + "\">\n";
    std::vector<Bytes> listed;
    for (const SourceFile& file : files) {
        writeFile(out / "bases" / file.name, file.content);
        const std::string proof = signature6 ? std::string() : " MD5=\"" + md5Text(file.content) + "\"";
        index += "  <FileDescription Filename=\"" + file.name + "\" RelativeSrvPath=\"bases/\" ComponentID=\"DAZ\" "
                 "FileSize=\"" + std::to_string(file.content.size()) + "\"" + proof + "/>\n";
        listed.push_back(qvslkit::objectHash(file.content, {qvslkit::nameProperty(file.name)}));
    }
    if (signature6) {
        VXUPD::SignatureChecker installsTreeHooks(nullptr);  // the registries are built through them
        const qvslkit::Chain chain = qvslkit::makeChain(listed);
        int number = 0;
        for (const Bytes* body : {&chain.root, &chain.keys, &chain.typed})
            index += "  <Registry Filename=\"kit" + std::to_string(number++) +
                     ".vxrg\" RelativeSrvPath=\"bases/\" ComponentID=\"DAZ\" UpdateType=\"REGISTRY\" Body=\"" +
                     base64(*body) + "\"/>\n";
    }
    index += "</UpdateFiles>\n";
    const Bytes signedIndex =
        lyrkit::signData(Bytes(index.begin(), index.end()), {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
    writeFile(out / "index" / "master.xml", signedIndex);
    writeFile(out / "keys" / "root-keys.vxrg", qvslkit::rootKeyRegistry());
    const std::string key = lyrkit::keyText(lyrkit::kitKey(lyrkit::KitKey::Builtin).record) + "\n";
    writeFile(out / "keys" / "signature5.key", Bytes(key.begin(), key.end()));
}

int usage() {
    std::fprintf(stderr,
                 "usage: lyrkit_basesource OUT --from BASESDIR [--date \"DDMMYYYY hhmm\"] [--signature6]\n"
                 "       lyrkit_basesource OUT --synthetic COUNT [--version V] [--size BYTES] [--signature6]\n");
    return 2;
}

bool readNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const fs::path out = fs::absolute(argv[1]);
    const std::string mode = argv[2];
    std::string date;
    long count = 0;
    long version = 1;
    long size = 0;
    fs::path from;
    if (mode == "--from") {
        from = argv[3];
    } else if (mode == "--synthetic") {
        if (!readNumber(argv[3], 1, 100000, count)) return usage();
    } else {
        return usage();
    }
    bool signature6 = false;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--signature6") {
            signature6 = true;
            continue;
        }
        if (++i >= argc) return usage();
        if (option == "--date" && mode == "--from" && parseDate(argv[i]) != 0)
            date = argv[i];
        else if (option == "--version" && mode == "--synthetic" && readNumber(argv[i], 1, 10000, version))
            continue;
        else if (option == "--size" && mode == "--synthetic" && readNumber(argv[i], 1, 64 << 20, size))
            continue;
        else
            return usage();
    }
    try {
        std::vector<SourceFile> files;
        if (mode == "--from") {
            for (const auto& entry : fs::directory_iterator(from)) {
                const std::string name = entry.path().filename().string();
                if (!entry.is_regular_file() || name == "master.xml") continue;
                files.push_back(SourceFile{name, readFile(entry.path())});
            }
            std::sort(files.begin(), files.end(),
                      [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
            if (date.empty()) {
                const time_t current = parseDate(indexDate(from / "master.xml"));
                date = dateText((current != 0 ? current : parseDate("01012024 1200")) + 24 * 3600);
            }
        } else {
            for (long i = 0; i < count; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "f%05ld.avc", i);
                files.push_back(SourceFile{name, syntheticContent(unsigned(i), int(version), size)});
            }
            date = dateText(parseDate("01012024 1200") + time_t(version) * 24 * 3600);
        }
        writeSource(out, files, date, signature6);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lyrkit_basesource: %s\n", error.what());
        return 1;
    }
    return 0;
}
