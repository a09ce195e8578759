// Replays every file of a fuzz target's committed corpus through the target once.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzCorpusReplay, EveryCorpusFileRunsCleanly) {
    const std::filesystem::path dir(VARBEK_CORPUS_DIR);
    std::size_t files = 0;
    if (std::filesystem::is_directory(dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // An exactly sized copy, so a read past the end is caught by the sanitizers.
            auto* exact = new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)];
            std::copy(bytes.begin(), bytes.end(), exact);
            LLVMFuzzerTestOneInput(exact, bytes.size());
            delete[] exact;
            ++files;
        }
    }
    // An empty input is always replayed too.
    LLVMFuzzerTestOneInput(nullptr, 0);
    RecordProperty("corpus_files", static_cast<int>(files));
}
