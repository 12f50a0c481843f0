// Build tool: writes the default catalogue file with the program's own code,
// so the file installed beside the program holds exactly the bytes the
// program would write there itself.
#include "app/defaults.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::remove(argv[1]);  // the program writes its defaults only where no file is
    try {
        WriteDefaultCatalogue(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
