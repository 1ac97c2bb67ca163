// lyrkit_updtree: builds an update source and an installed product for tests.
//
//   lyrkit_updtree DIR [--plain] [--version N] [--broken KIND] [--files COUNT [--size BYTES]]
//                  [--kitbases KITDIR]
//
// DIR/source holds the update tree at version N+1 (N is 1 to 27, 1 by
// default): index/updcfg.xml (primary index and sites), index/master.xml
// (UpdateDate on its root, the kit's signature 6 registries, the secondary
// index bases.xml, sub-environment and refined entries), index/bases.xml
// (base files of component DAZ checked by FileSign, MD5, signature 6 or
// inlined, an optional patch, and the secondary index extra.xml),
// index/extra.xml, and the files under bases/. With --plain every file lies at
// the root of DIR/source instead. DIR/product is the bases folder of a product
// at version N: the same indexes and files as installed (without new.avc),
// updcfg.xml and sites.xml. Indexes, updcfg.xml and sites.xml carry signature 5
// of the kit key. DIR/settings.conf is a lyrkit_upd settings file for the two.
// DIR/source and DIR/product are built afresh.
//
// --files COUNT adds COUNT base files bases/mNNNNN.avc (BYTES each, 1024 by
// default, all different at each version, checked by MD5) to bases.xml.
//
// --kitbases KITDIR adds the files of KITDIR/old (to the product) and of
// KITDIR/new (to the source), two of the kit's bases folders, master.xml
// excepted, to bases.xml with their MD5: the product then loads as bases.
//
// --broken KIND replaces the source's bases.xml by a damaged one: badxml,
// deep21, deep20 (nesting 20 as an empty-element tag: still valid), nofilename,
// month13, emptydate, empty, missing, nodesc; escape keeps bases.xml whole and
// adds bases/esc.avc with a LocalPath that leaves the bases folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

const char* const kBrokenKinds[] = {"badxml", "deep21", "deep20", "nofilename", "month13",
                                    "emptydate", "empty", "missing", "nodesc", "escape"};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string base64(const Bytes& bytes) {
    const Bytes text = VXUPD::base64EncodeBuffer(bytes.data(), bytes.size());
    return std::string(reinterpret_cast<const char*>(text.data()));
}

std::string md5Text(const Bytes& content) {
    Bytes digest(16);
    VXUPD::calculateBufferMd5(content.data(), content.size(), digest.data());
    return base64(digest);
}

Bytes signature5(const Bytes& content) { return lyrkit::signData(content, {&lyrkit::kitKey(lyrkit::KitKey::Builtin)}); }

// The FileSign value of a file signed with signature 5.
std::string fileSign(const Bytes& signedContent) {
    const std::string text(reinterpret_cast<const char*>(signedContent.data()) + signedContent.size() - 60, 58);
    return text.substr(0, text.find('\0'));
}

std::string dateOf(int version) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d012024 1200", version);
    return text;
}

Bytes baseContent(const std::string& name, int version) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += name + " version " + std::to_string(version) + " line " + std::to_string(i) + "\n";
    return bytesOf(text);
}

void writeFile(const fs::path& path, const Bytes& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// One tree: where each file goes, by its relative server path or local folder.
class Tree {
public:
    Tree(const fs::path& root, bool product, bool plain) : m_Root(root), m_Product(product), m_Plain(plain) {}

    // relative: the server folder ("index/", "bases/a/"); local: the folder below the product's bases folder.
    void put(const std::string& relative, const std::string& local, const std::string& name, const Bytes& content) {
        if (m_Product) writeFile(m_Root / local / name, content);
        else writeFile(m_Root / (m_Plain ? std::string() : relative) / name, content);
    }
    bool product() const { return m_Product; }

private:
    fs::path m_Root;
    bool m_Product;
    bool m_Plain;
};

std::string brokenIndex(const std::string& kind, int version) {
    const std::string open = "<UpdateFiles UpdateDate=\"" + dateOf(version) + "\">\n";
    const std::string good = "<FileDescription Filename=\"good.avc\" RelativeSrvPath=\"bases/\" ComponentID=\"DAZ\"/>\n";
    if (kind == "badxml") return open + good + "<FileDescription Filename=\"bad.avc\"\n</UpdateFiles>\n";
    if (kind == "deep21" || kind == "deep20") {
        const int wrappers = kind == "deep21" ? 19 : 18;  // inside UpdateFiles at level 1
        std::string text = open + good;
        for (int i = 0; i < wrappers; ++i) text += "<FileDescription Filename=\"d" + std::to_string(i) + ".avc\" ComponentID=\"DAZ\">";
        text += kind == "deep21" ? "<LocLang Lang=\"en\"></LocLang>" : "<LocLang Lang=\"en\"/>";
        for (int i = 0; i < wrappers; ++i) text += "</FileDescription>";
        return text + "\n</UpdateFiles>\n";
    }
    if (kind == "nofilename") return open + good + "<FileDescription RelativeSrvPath=\"bases/\"/>\n</UpdateFiles>\n";
    if (kind == "month13") return "<UpdateFiles UpdateDate=\"01132024 1200\">\n" + good + "</UpdateFiles>\n";
    if (kind == "emptydate")
        return open + good + "<FileDescription Filename=\"e.avc\" FileDate=\"\"/>\n</UpdateFiles>\n";
    if (kind == "nodesc") return open + "<UpdateSettings Name=\"Only\" Value=\"settings\"/>\n</UpdateFiles>\n";
    return std::string();
}

// Bytes that differ from file to file and from version to version.
Bytes manyContent(int number, int version, size_t size) {
    Bytes content(size);
    uint32_t state = 2166136261u ^ uint32_t(number * 7919 + version * 104729);
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        content[i] = uint8_t(state >> 24);
    }
    return content;
}

struct Builder {
    int version;
    std::string broken;
    int files = 0;
    size_t fileSize = 1024;
    std::string kitFolder;

    // Writes the tree at the version; returns nothing, throws on failure.
    void build(Tree& tree) {
        const bool source = !tree.product();
        std::vector<Bytes> listed;

        // Base files.
        const Bytes base1 = signature5(baseContent("base1.avc", version));
        const Bytes stable = signature5(baseContent("stable.avc", 0));
        const Bytes base2 = baseContent("base2.avc", version);
        const Bytes same = baseContent("same.avc", 0);
        const Bytes sig6 = baseContent("sig6.avc", version);
        const Bytes stable6 = baseContent("stable6.avc", 0);
        const Bytes opt = baseContent("opt.avc", version);
        const Bytes inlined = bytesOf("[inlined]\nversion=1\n");
        const Bytes extra = baseContent("extra.avc", version);
        const Bytes fresh = baseContent("new.avc", version);
        const Bytes env = baseContent("env.avc", version);
        const Bytes lang = baseContent("lang.avc", version);
        tree.put("bases/", "", "base1.avc", base1);
        tree.put("bases/", "", "stable.avc", stable);
        tree.put("bases/", "", "base2.avc", base2);
        tree.put("bases/", "", "same.avc", same);
        tree.put("bases/", "", "sig6.avc", sig6);
        tree.put("bases/", "", "stable6.avc", stable6);
        tree.put("bases/", "", "opt.avc", opt);
        tree.put("bases/", "", "inline.cfg", inlined);
        tree.put("bases/", "", "extra.avc", extra);
        tree.put("bases/", "", "lang.avc", lang);
        if (source) tree.put("bases/", "", "new.avc", fresh);
        for (const char* arch : {"a", "b"})
            for (const char* language : {"x", "y"})
                tree.put(std::string("bases/") + arch + "/" + language + "/", std::string(arch) + "/" + language, "env.avc",
                         env);
        listed.push_back(qvslkit::objectHash(sig6, {qvslkit::nameProperty("sig6.avc")}));
        listed.push_back(qvslkit::objectHash(stable6, {qvslkit::nameProperty("stable6.avc")}));

        const std::string open = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UpdateFiles UpdateDate=\"" +
                                 dateOf(version) + "\">\n";
        auto description = [](const std::string& name, const std::string& relative, const std::string& more) {
            return "  <FileDescription Filename=\"" + name + "\" RelativeSrvPath=\"" + relative +
                   "\" ComponentID=\"DAZ\" " + more + "/>\n";
        };
        auto sized = [](const Bytes& content) { return "FileSize=\"" + std::to_string(content.size()) + "\" "; };

        // extra.xml
        const Bytes extraIndex = signature5(bytesOf(
            open + "  <UpdateSettings Name=\"ExtraVersion\" Type=\"int\" Value=\"" + std::to_string(version) + "\"/>\n" +
            description("extra.avc", "bases/", sized(extra) + "MD5=\"" + md5Text(extra) + "\"") + "</UpdateFiles>\n"));
        tree.put("index/", "", "extra.xml", extraIndex);

        // bases.xml, the secondary index
        std::string basesXml = open;
        basesXml += description("extra.xml", "index/", "UpdateType=\"desc\" MD5=\"" + md5Text(extraIndex) + "\"");
        basesXml += description("base1.avc", "bases/", sized(base1) + "FileSign=\"" + fileSign(base1) + "\"");
        basesXml += description("stable.avc", "bases/", sized(stable) + "FileSign=\"" + fileSign(stable) + "\"");
        basesXml += description("base2.avc", "bases/", sized(base2) + "MD5=\"" + md5Text(base2) + "\"");
        basesXml += description("same.avc", "bases/", sized(same) + "MD5=\"" + md5Text(same) + "\"");
        basesXml += description("sig6.avc", "bases/", sized(sig6) + "FileDate=\"" + dateOf(version) + "\"");
        basesXml += description("stable6.avc", "bases/", sized(stable6) + "FileDate=\"" + dateOf(1) + "\"");
        basesXml += description("opt.avc", "bases/",
                                sized(opt) + "UpdateType=\"patch\" UpdateObligation=\"optional\" MD5=\"" + md5Text(opt) + "\"");
        basesXml += description("inline.cfg", "bases/", "Body=\"" + base64(inlined) + "\"");
        if (source) basesXml += description("new.avc", "bases/", sized(fresh) + "MD5=\"" + md5Text(fresh) + "\"");
        if (!kitFolder.empty()) {
            std::vector<fs::path> kitFiles;
            for (const auto& item : fs::directory_iterator(fs::path(kitFolder) / (source ? "new" : "old")))
                if (item.is_regular_file() && item.path().filename() != "master.xml") kitFiles.push_back(item.path());
            std::sort(kitFiles.begin(), kitFiles.end());
            for (const fs::path& path : kitFiles) {
                std::ifstream in(path, std::ios::binary);
                const Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                const std::string name = path.filename().string();
                tree.put("bases/", "", name, content);
                basesXml += description(name, "bases/", sized(content) + "MD5=\"" + md5Text(content) + "\"");
            }
        }
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "m%05d.avc", i);
            const Bytes content = manyContent(i, version, fileSize);
            tree.put("bases/", "", name, content);
            basesXml += description(name, "bases/", sized(content) + "MD5=\"" + md5Text(content) + "\"");
        }
        if (source && broken == "escape") {
            const Bytes escaping = baseContent("esc.avc", version);
            tree.put("bases/", "", "esc.avc", escaping);
            basesXml += "  <FileDescription Filename=\"esc.avc\" RelativeSrvPath=\"bases/\" "
                        "LocalPath=\"%BaseFolder%/../escaped\" ComponentID=\"DAZ\" " +
                        sized(escaping) + "MD5=\"" + md5Text(escaping) + "\"/>\n";
        }
        basesXml += "</UpdateFiles>\n";
        Bytes basesIndex = signature5(bytesOf(basesXml));
        std::string basesCheck = "FileSign=\"" + fileSign(basesIndex) + "\"";
        if (source && !broken.empty() && broken != "escape") {
            const std::string text = brokenIndex(broken, version);
            basesIndex = text.empty() ? Bytes() : signature5(bytesOf(text));
            basesCheck = text.empty() ? std::string() : "FileSign=\"" + fileSign(basesIndex) + "\"";
        }
        if (!(source && broken == "missing")) tree.put("index/", "", "bases.xml", basesIndex);

        // master.xml, the primary index
        const qvslkit::Chain chain = qvslkit::makeChain(listed);
        std::string master = open;
        master += "  <UpdateSettings Name=\"BasesVersion\" Type=\"int\" Value=\"" + std::to_string(version) + "\"/>\n";
        int registry = 0;
        for (const Bytes* body : {&chain.root, &chain.keys, &chain.typed})
            master += "  <Registry Filename=\"kit" + std::to_string(registry++) +
                      ".vxrg\" RelativeSrvPath=\"bases/\" ComponentID=\"DAZ\" UpdateType=\"REGISTRY\" Body=\"" +
                      base64(*body) + "\"/>\n";
        master += description("bases.xml", "index/", "UpdateType=\"desc\" " + basesCheck);
        master += "  <FileDescription Filename=\"env.avc\" RelativeSrvPath=\"bases/%Arch%/%Lng%/\" "
                  "LocalPath=\"%BaseFolder%/%Arch%/%Lng%\" SubEnvrnmnt=\"Arch=(a,b);Lng=(x,y)\" ComponentID=\"DAZ\" " +
                  sized(env) + "MD5=\"" + md5Text(env) + "\"/>\n";
        master += "  <FileDescription Filename=\"lang.avc\" RelativeSrvPath=\"bases/\" ComponentID=\"DAZ\" " + sized(lang) +
                  "MD5=\"" + md5Text(lang) + "\">\n    <LocLang Lang=\"en\"/>\n    <OS Name=\"Linux\"/>\n"
                  "    <FromAppVersion Version=\"5.0\"/>\n  </FileDescription>\n";
        master += "</UpdateFiles>\n";
        tree.put("index/", "", "master.xml", signature5(bytesOf(master)));

        // The updater configuration with its sites, and the sites file.
        const std::string sites = "  <sites_list>\n    <site2 url=\"http://127.0.0.1/\" region=\"*\" weight=\"1\" "
                                  "diff_url=\"diffs/\"/>\n  </sites_list>\n  <UpdatePeriod SuccPeriod=\"120\" "
                                  "FailPeriod=\"20\"/>\n";
        tree.put("index/", "", "updcfg.xml",
                 signature5(bytesOf("<?xml version=\"1.0\"?>\n<UpdaterSettingsSection>\n"
                                    "  <UpdateFileDescription Filename=\"master.xml\" RelativeSrvPath=\"index/\" "
                                    "LocalPath=\"%BaseFolder%\"/>\n" +
                                    sites + "</UpdaterSettingsSection>\n")));
        if (tree.product())
            tree.put("index/", "", "sites.xml",
                     signature5(bytesOf("<?xml version=\"1.0\"?>\n<UpdaterSettingsSection>\n" + sites +
                                        "</UpdaterSettingsSection>\n")));
    }
};

int usage() {
    std::fprintf(stderr,
                 "usage: lyrkit_updtree DIR [--plain] [--version N] [--broken KIND] [--files COUNT [--size BYTES]]\n"
                 "       [--kitbases KITDIR]\n"
                 "  KIND:");
    for (const char* kind : kBrokenKinds) std::fprintf(stderr, " %s", kind);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const fs::path dir = fs::absolute(argv[1]);
    bool plain = false;
    int version = 1;
    std::string broken;
    int files = 0;
    long fileSize = 1024;
    std::string kitFolder;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plain") {
            plain = true;
        } else if (arg == "--version" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 1 || value > 27) return usage();
            version = int(value);
        } else if (arg == "--files" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 99999) return usage();
            files = int(value);
        } else if (arg == "--kitbases" && i + 1 < argc) {
            kitFolder = argv[++i];
        } else if (arg == "--size" && i + 1 < argc) {
            char* end = nullptr;
            fileSize = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || fileSize < 1 || fileSize > (64L << 20)) return usage();
        } else if (arg == "--broken" && i + 1 < argc) {
            broken = argv[++i];
            bool known = false;
            for (const char* kind : kBrokenKinds) known = known || broken == kind;
            if (!known) return usage();
        } else {
            return usage();
        }
    }
    try {
        VXUPD::SignatureChecker installsTreeHooks(nullptr);  // the kit's registries are built through them
        fs::remove_all(dir / "source");
        fs::remove_all(dir / "product");
        Tree source(dir / "source", false, plain);
        Tree product(dir / "product", true, false);
        Builder{version + 1, broken, files, size_t(fileSize), kitFolder}.build(source);
        Builder{version, std::string(), files, size_t(fileSize), kitFolder}.build(product);
        const std::string settings =
            "folderVariable=%BaseFolder%=" + (dir / "product").string() + "/\n" +
            "folderVariable=%DataFolder%=" + (dir / "product").string() + "/\n" +
            "temporaryFolder=" + (dir / "work").string() + "/\n" +
            "retranslationFolder=" + (dir / "mirror").string() + "/\n" +
            "language=en-US\nosName=Linux\nosVersion=2.6\nversionFilter=5.0\n"
            "updateObjects=1,0,1\nupdateComponents=DAZ\n"
            "retranslate=1\nretranslationObjects=1,0,1\nretranslationFilter.components=DAZ\n";
        writeFile(dir / "settings.conf", bytesOf(settings));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lyrkit_updtree: %s\n", error.what());
        return 1;
    }
    return 0;
}
