// qvsl: the QVSL library from the command line.
//
//   qvsl text 0xCODE...   the text of each result code, one a line
//   qvsl rand N           after srand(1): five rand() values, N buffered
//                         objects added with identifier 0, five more values
//   qvsl chain [-a] DIR FILE...
//                         DIR/root.vxrg, keys.vxrg and typed.vxrg: the test
//                         chain, its typed registry (additional with -a)
//                         listing each FILE's hash with its lower-cased base
//                         name folded in
//   qvsl sign KEY [-n NAME] IN OUT
//                         OUT: IN and a block by KEY (root, level1, level2,
//                         stray) over IN's hash, NAME's hashing property
//                         folded in
//   qvsl check REG... -- FILE
//                         prepares the registries (test root keys), checks
//                         FILE named by its lower-cased base name; the
//                         "check:" line holds the check call's own result,
//                         an "object:" line follows with the object's result
//                         when that differs; exit 0 only when FILE passed
//   qvsl hash | key | check-registry | check-keys ...
//                         the single-file and single-registry calls
//                         (cmd_qvsl_calls.cpp)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd_qvsl_calls.h"
#include "commands.h"
#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_signer.h"
#include "qvsl_text.h"

#include <fstream>
#include <iterator>

namespace {

// Runs the QVSL library from the command line: prints result texts, builds and signs test
// material, and checks a file against registries. runQvsl picks the function by the first argument
// and passes names it does not know to runQvslCalls. Functions that work with the library follow
// one order: initialise it, create and fill lists, read the results, delete the lists, and only
// then shut the library down. Usage errors return 2, and failed work returns 1.
int usage() {
    std::fprintf(stderr, "usage: qvsl text 0xCODE... | rand N | chain [-a] DIR FILE... | sign KEY [-n NAME] IN OUT |"
                         " check REG... -- FILE | %s\n", lyrupd::kQvslCallsUsage);
    return 2;
}

bool parseCode(const std::string& text, uint32_t& code) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 lets the text choose its own notation: "0x10" is 16, "10" is 10 and "010" is octal 8.
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // Trailing characters and values beyond 32 bits are refused; an overflow comes back as the
    // largest value and fails the same test. The minus sign needs its own check because strtoull
    // wraps negative input: "-18446744073709551615" would come out as 1.
    if (*end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') return false;
    code = uint32_t(value);
    return true;
}

int runText(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage();
    for (size_t i = 1; i < args.size(); ++i) {
        uint32_t code;
        // Codes are handled one by one, so texts printed before a malformed code stay in the
        // output.
        if (!parseCode(args[i], code)) return usage();
        std::printf("%s\n", VXUPD::qvslResultText(code).c_str());
    }
    return 0;
}

int runRand(const std::vector<std::string>& args) {
    if (args.size() != 2) return usage();
    uint32_t count;
    if (!parseCode(args[1], count)) return usage();
    // The fixed seed makes the rand() sequence repeatable. Since the last five values are printed
    // after the library has started and added its objects, comparing runs with different N shows
    // whether that work draws from the same generator.
    std::srand(1);
    for (int i = 0; i < 5; ++i) std::printf("%d\n", std::rand());
    DT_Node* library = QVSL_InitLibrary(std::malloc, std::free, nullptr, 1);
    DT_Node* list = nullptr;
    if (library == nullptr || QVSL_ParList_Create(&list) != QVSL_SUCCESS) {
        std::fprintf(stderr, "qvsl: cannot initialise the library\n");
        return 1;
    }
    static const char data[] = "object";
    int rc = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A null return means the object was not added; the reason is then read from the list, as
        // there is no object to ask.
        if (QVSL_ParList_AddBufferedObject(list, 0, data, sizeof data, nullptr, nullptr) == nullptr) {
            std::fprintf(stderr, "qvsl: add %u: %s\n", i,
                         VXUPD::qvslResultText(QVSL_ParList_GetResult(list)).c_str());
            rc = 1;
            break;
        }
    }
    for (int i = 0; i < 5; ++i) std::printf("%d\n", std::rand());
    QVSL_ParList_Delete(list);
    QVSL_DeInitLibrary(library, 1);
    return rc;
}

// An empty file counts as read and leaves out empty, so callers have to deal with empty content
// themselves.
bool readFile(const std::string& path, qvslkit::Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const std::string& path, const qvslkit::Bytes& data) {
    // The data goes to a temporary name beside the target and is renamed only after a successful
    // flush, so a failed write does not leave a partial file under path. The inner block closes
    // the stream before the rename.
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        if (!out.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The tree's and stream layers' hooks for the signer.
DT_Node* openLibrary() { return QVSL_InitLibrary(std::malloc, std::free, nullptr, 1); }

int runChain(const std::vector<std::string>& args) {
    size_t i = 1;
    bool additional = false;
    if (i < args.size() && args[i] == "-a") {
        additional = true;
        ++i;
    }
    // Requires DIR and at least one FILE after the optional flag: "chain -a out f1" has four
    // arguments with i at 2, which just passes.
    if (args.size() < i + 2) return usage();
    std::string dir = args[i++];
    std::vector<qvslkit::Bytes> hashes;
    for (; i < args.size(); ++i) {
        qvslkit::Bytes content;
        if (!readFile(args[i], content)) {
            std::fprintf(stderr, "qvsl: cannot read %s\n", args[i].c_str());
            return 1;
        }
        // The name property is part of the hash, so the same content under another base name gives
        // a different entry.
        hashes.push_back(qvslkit::objectHash(content, {qvslkit::nameProperty(args[i])}));
    }
    DT_Node* library = openLibrary();
    qvslkit::Chain chain = qvslkit::makeChain(hashes, additional);
    // The chain holds its registries as byte buffers, so the library can be shut down before they
    // are written.
    QVSL_DeInitLibrary(library, 1);
    // The writes run in the order root, keys, typed and stop at the first failure; files written
    // before it stay in DIR.
    if (chain.root.empty() || chain.keys.empty() || chain.typed.empty() || !writeFile(dir + "/root.vxrg", chain.root) ||
        !writeFile(dir + "/keys.vxrg", chain.keys) || !writeFile(dir + "/typed.vxrg", chain.typed)) {
        std::fprintf(stderr, "qvsl: cannot write the chain into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}

int runSign(const std::vector<std::string>& args) {
    size_t i = 1;
    // At least four arguments are needed even without -n, which also makes the look at args[2]
    // below valid.
    if (args.size() < 4) return usage();
    std::string key = args[i++];
    std::vector<qvslkit::Bytes> properties;
    if (args[i] == "-n") {
        if (args.size() < 6) return usage();
        properties.push_back(qvslkit::nameProperty(args[i + 1]));
        i += 2;
    }
    // Exactly IN and OUT must be left: four arguments without -n (i is 2), six with it (i is 4).
    if (args.size() != i + 2 || !qvslkit::knownKey(key)) return usage();
    qvslkit::Bytes content;
    if (!readFile(args[i], content)) {
        std::fprintf(stderr, "qvsl: cannot read %s\n", args[i].c_str());
        return 1;
    }
    qvslkit::Bytes out = qvslkit::signContent(key, content, properties);
    // An empty result is how signContent reports that it did not sign; nothing is written then.
    if (out.empty()) {
        std::fprintf(stderr, "qvsl: cannot sign %s (it holds a signature marker already)\n", args[i].c_str());
        return 1;
    }
    if (!writeFile(args[i + 1], out)) {
        std::fprintf(stderr, "qvsl: cannot write %s\n", args[i + 1].c_str());
        return 1;
    }
    return 0;
}

int runCheck(const std::vector<std::string>& args) {
    size_t separator = 1;
    while (separator < args.size() && args[separator] != "--") ++separator;
    // Asks for at least one REG and exactly one FILE. "check a b -- f" has the separator at 3 and
    // five arguments, so 3 + 2 fits. Without "--" the separator equals the argument count and the
    // second test fails.
    if (separator < 2 || separator + 2 != args.size()) return usage();
    // Sized once up front and never resized, so the buffers whose addresses go to the library stay
    // put until the lists are deleted.
    std::vector<qvslkit::Bytes> images(separator - 1);
    for (size_t i = 1; i < separator; ++i)
        if (!readFile(args[i], images[i - 1])) {
            std::fprintf(stderr, "qvsl: cannot read %s\n", args[i].c_str());
            return 1;
        }
    qvslkit::Bytes content;
    const std::string& file = args[separator + 1];
    if (!readFile(file, content)) {
        std::fprintf(stderr, "qvsl: cannot read %s\n", file.c_str());
        return 1;
    }
    DT_Node* library = openLibrary();
    if (library == nullptr) return 1;
    qvslkit::Bytes rootKeys = qvslkit::rootKeyRegistry();
    // The root keys have to be in place before the registries are prepared, and their buffer lives
    // until the function ends.
    QVSL_SetRootKeyRegistry(rootKeys.data(), uint32_t(rootKeys.size()));
    DT_Node* registries = nullptr;
    DT_Node* objects = nullptr;
    QVSL_ParList_Create(&registries);
    QVSL_ParList_Create(&objects);
    std::vector<DT_Node*> nodes;
    // Each REG gets a slot, null when its file was empty or could not be added, so the numbers
    // printed below match the argument order.
    for (qvslkit::Bytes& image : images)
        nodes.push_back(image.empty() ? nullptr
                                      : QVSL_ParList_AddRegistry(registries, 0, image.data(), uint32_t(image.size()),
                                                                 nullptr, nullptr));
    // A failed preparation is printed but does not end the run; the object is still checked, and
    // its results decide the exit status.
    uint32_t prepared = QVSL_PrepareRegsSet(library, registries, 0);
    std::printf("prepare: %s\n", VXUPD::qvslResultText(prepared).c_str());
    for (size_t i = 0; i < nodes.size(); ++i)
        std::printf("registry %zu: %s\n", i + 1,
                    VXUPD::qvslResultText(nodes[i] ? QVSL_ParList_GetResult(nodes[i]) : QVSL_INVALID_PARAMETER).c_str());
    // Both results start as failures, so an empty FILE, or one that could not be added, ends with
    // exit status 1 without a check call.
    uint32_t checked = QVSL_INVALID_PARAMETER;
    uint32_t objectResult = QVSL_INVALID_PARAMETER;
    uint32_t type = 0, length = 0;
    DT_Node* object = content.empty() ? nullptr
                                      : QVSL_ParList_AddBufferedObject(objects, 0, content.data(),
                                                                       uint32_t(content.size()), nullptr, nullptr);
    if (object != nullptr) {
        qvslkit::Bytes name = qvslkit::nameProperty(file);
        // The name must be attached before the check, because the hashes listed by the chain
        // command have the name folded in.
        QVSL_ParList_SetObjectProp(objects, object, name.data(), uint32_t(name.size()));
        checked = QVSL_CheckObjectsUsingRegsSet(library, objects, 0);
        objectResult = QVSL_ParList_GetResult(object);
        uint32_t n = sizeof type;
        QVSL_ParList_GetObjectProp(objects, object, QVSL_PROP_SIGNATURE_TYPE, &type, &n);
        // The size is passed by address, so it is set afresh for each property rather than carried
        // over from the call before.
        n = sizeof length;
        // When the signed length cannot be read, type 1 is reported as covering the whole content
        // and any other type as 0.
        if (QVSL_ParList_GetObjectProp(objects, object, VXUPD::qvsl::kPropSignedLength, &length, &n) != QVSL_SUCCESS)
            length = type == 1 ? uint32_t(content.size()) : 0;
    }
    std::printf("check: %s type %u signed %u\n", VXUPD::qvslResultText(checked).c_str(), type, length);
    if (object != nullptr && objectResult != checked)
        std::printf("object: %s\n", VXUPD::qvslResultText(objectResult).c_str());
    QVSL_ParList_Delete(objects);
    QVSL_ParList_Delete(registries);
    QVSL_DeInitLibrary(library, 1);
    // Success of the check call alone is not enough: the object's own result has to be a success
    // too.
    return checked == QVSL_SUCCESS && objectResult == QVSL_SUCCESS ? 0 : 1;
}

int runQvsl(const std::vector<std::string>& args) {
    if (args.empty()) return usage();
    if (args[0] == "text") return runText(args);
    if (args[0] == "rand") return runRand(args);
    if (args[0] == "chain") return runChain(args);
    if (args[0] == "sign") return runSign(args);
    if (args[0] == "check") return runCheck(args);
    // A negative value means that the name is not known there either; 0 and above is already an
    // exit status.
    int rc = lyrupd::runQvslCalls(args);
    return rc >= 0 ? rc : usage();
}

lyrupd::ToolCommand qvslCommand("qvsl",
                                "text 0xCODE... | rand N | chain [-a] DIR FILE... | sign KEY [-n NAME] IN OUT |"
                                " check REG... -- FILE | hash FILE | key [-t TYPE] REG | check-registry [-t TYPE] REG |"
                                " check-keys [-t TYPE] REG -- FILE...",
                                runQvsl);

}  // namespace
