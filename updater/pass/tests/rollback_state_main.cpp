// updrollback_state DIR COUNT SIZE: the state an update of COUNT files of SIZE
// bytes leaves behind for a rollback (rollbackfixture.h), for the benchmark.
#include <cstdio>
#include <cstdlib>

#include "rollbackfixture.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: updrollback_state DIR COUNT SIZE\n");
        return 2;
    }
    const long count = std::atol(argv[2]), size = std::atol(argv[3]);
    if (count < 1 || count > 100000 || size < 1 || size > (64L << 20)) {
        std::fprintf(stderr, "updrollback_state: COUNT 1-100000, SIZE 1-67108864\n");
        return 2;
    }
    const rollbackfixture::Layout layout{std::filesystem::absolute(argv[1])};
    return rollbackfixture::build(layout, size_t(count), size_t(size)) ? 0 : 1;
}
