// Writes the hostile modules into a folder, one file each, for the benchmark (not a test).
//   craft_modules DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "crafted_modules.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: craft_modules DIR\n", stderr);
        return 2;
    }
    int index = 0;
    for (const varbek::test::CraftedModule& module : varbek::test::crafted_modules()) {
        const std::string path = std::string(argv[1]) + "/crafted" + std::to_string(index++) + ".dll";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(module.bytes.data()), static_cast<std::streamsize>(module.bytes.size()));
        if (!file) {
            std::fprintf(stderr, "craft_modules: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\t%s\n", path.c_str(), module.name.c_str());
    }
    return 0;
}
