// One comparison through the exports, for the ground-truth benchmark (bench/truth.sh): prints every
// function's RVA and every pair, then the time and the peak memory. Not a test.
//
//   truth_bench FILE1 FILE2 [standard|extended]
//
// Output lines: "F1 RVA" and "F2 RVA" for each function of module 1 and 2, "P RVA1 RVA2 KIND BASIS"
// for each pair (kind 1 matched, 2 levenshtein), and last "T WALL_SECONDS CPU_SECONDS PEAK_RSS_KIB".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "varbek.h"

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argc == 4 && std::strcmp(argv[3], "standard") != 0 && std::strcmp(argv[3], "extended") != 0)) {
        std::fprintf(stderr, "usage: truth_bench FILE1 FILE2 [standard|extended]\n");
        return 2;
    }
    const bool extended = argc == 4 && std::strcmp(argv[3], "extended") == 0;
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    CompareContext* context = varbek_compare_init(argv[1], argv[2]);
    if (context == nullptr) {
        std::fprintf(stderr, "cannot open %s and %s\n", argv[1], argv[2]);
        return 1;
    }
    if (extended) {
        context->reserved1 |= kExtendedPairing;
    }
    varbek_compare_start(context);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double cpu = cpu_seconds() - cpu_start;
    if (analysis_out_of_memory(*context)) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    const ModuleRecord* modules[] = {context->module1, context->module2};
    for (int m = 0; m < 2; ++m) {
        const FunctionRecord* table = module_functions(modules[m]);
        for (std::uint32_t i = 0; i < modules[m]->function_count; ++i) {
            std::printf("F%d %u\n", m + 1, table[i].rva);
        }
    }
    const FunctionRecord* left = module_functions(context->module1);
    for (std::uint32_t i = 0; i < context->module1->function_count; ++i) {
        if (left[i].partner == nullptr) {
            continue;
        }
        const FunctionRecord* right = varbek_get_matched_function(context, left[i].partner);
        std::printf("P %u %u %u %u\n", left[i].rva, right == nullptr ? 0u : right->rva, left[i].kind, left[i].reserved2);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("T %.4f %.4f %ld\n", wall, cpu, usage.ru_maxrss);
    varbek_compare_close(context);
    return 0;
}
