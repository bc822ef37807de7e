// walk: a Windows test program that runs the launcher's search for what a
// library misses, as a failed load would, and prints what it finds.
//
//   walk LIBRARY
#include <cstdio>

#include "platform.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: walk LIBRARY\n");
        return 2;
    }
    std::printf("%s\n", pendrel::missing_dependency(argv[1]).c_str());
    return 0;
}
