// Writes the hostile modules into a folder, one file each, for the benchmark (not a test).
//   craft_modules DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "crafted_modules.h"
#include "crafted_pairs.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        std::fprintf(stderr, "craft_modules: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: craft_modules DIR\n", stderr);
        return 2;
    }
    int index = 0;
    for (const varbek::test::CraftedModule& module : varbek::test::crafted_modules()) {
        const std::string path = std::string(argv[1]) + "/crafted" + std::to_string(index++) + ".dll";
        if (!WriteFile(path, module.bytes)) {
            return 1;
        }
        std::printf("%s\t%s\n", path.c_str(), module.name.c_str());
    }
    // The permuted pair, whose similarity pass runs into its work budget: two files, one line.
    const varbek::test::ImagePair pair = varbek::test::permuted_opcodes_pair(16000);
    const std::string first = std::string(argv[1]) + "/permuted1.dll";
    const std::string second = std::string(argv[1]) + "/permuted2.dll";
    if (!WriteFile(first, pair.first) || !WriteFile(second, pair.second)) {
        return 1;
    }
    std::printf("%s %s\t16000 permuted functions against 16000\n", first.c_str(), second.c_str());
    return 0;
}
