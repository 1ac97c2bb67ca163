// qvsl: the QVSL library from the command line.
//
//   qvsl text 0xCODE...   the text of each result code, one a line
//   qvsl rand N           after srand(1): five rand() values, N buffered
//                         objects added with identifier 0, five more values
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "qvsl.h"
#include "qvsl_text.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: qvsl text 0xCODE... | rand N\n");
    return 2;
}

bool parseCode(const std::string& text, uint32_t& code) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') return false;
    code = uint32_t(value);
    return true;
}

int runText(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage();
    for (size_t i = 1; i < args.size(); ++i) {
        uint32_t code;
        if (!parseCode(args[i], code)) return usage();
        std::printf("%s\n", VXUPD::qvslResultText(code).c_str());
    }
    return 0;
}

int runRand(const std::vector<std::string>& args) {
    if (args.size() != 2) return usage();
    uint32_t count;
    if (!parseCode(args[1], count)) return usage();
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

int runQvsl(const std::vector<std::string>& args) {
    if (args.empty()) return usage();
    if (args[0] == "text") return runText(args);
    if (args[0] == "rand") return runRand(args);
    return usage();
}

lyrupd::ToolCommand qvslCommand("qvsl", "text 0xCODE... | rand N", runQvsl);

}  // namespace
