// The similarity pass's work budget on adversarial input, against real pairs: times whole
// comparisons through the exports, in CPU time, of the libstdc++ pair and of generated pairs of
// permuted functions (which no bound prunes, so their pass runs into the budget), side by side in
// one process, and prints each one's ratio to the libstdc++ pair, its share of the budget and the
// functions left unsearched. Run by bench/budget.sh; not a test.
//
//   budget_bench LIBSTDCXX1 LIBSTDCXX2 [--npm FILE1 FILE2] [--rounds N] [--sizes N,N,...]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "crafted_pairs.h"
#include "discovery.h"
#include "matching.h"
#include "pe_writer.h"

using namespace varbek;

namespace {

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Figures {
    std::uint32_t functions1 = 0;
    std::uint32_t functions2 = 0;
    double seconds = 0;  // median of the rounds
    std::uint32_t not_searched = 0;
    std::uint64_t work = 0;
};

// Median CPU time of init, start and close through the exports; then the similarity pass's work,
// from the same phases run directly.
bool measure(const std::string& path1, const std::string& path2, int rounds, Figures& figures) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const double start = cpu_now();
        CompareContext* context = varbek_compare_init(path1.c_str(), path2.c_str());
        if (context == nullptr) {
            std::fprintf(stderr, "cannot open %s or %s\n", path1.c_str(), path2.c_str());
            return false;
        }
        varbek_compare_start(context);
        figures.functions1 = context->module1->function_count;
        figures.functions2 = context->module2->function_count;
        figures.not_searched = context->reserved0;
        varbek_compare_close(context);
        times.push_back(cpu_now() - start);
    }
    std::sort(times.begin(), times.end());
    figures.seconds = times[times.size() / 2];

    test::MappedInput one(path1);
    test::MappedInput two(path2);
    test::ModuleBlock module1(one.get(), false);
    test::ModuleBlock module2(two.get(), false);
    discover_functions(one.file(), module1.get());
    discover_functions(two.file(), module2.get());
    match_exact(module1.get(), module2.get());
    const SimilarityOutcome outcome = match_similar(module1.get(), module2.get());
    figures.work = outcome.work;
    if (outcome.not_searched != figures.not_searched) {
        std::fprintf(stderr, "the exports and the pass disagree on the functions not searched\n");
        return false;
    }
    return true;
}

void print(const char* name, const Figures& f, const Figures& base) {
    std::printf("  %-34s %6u / %6u %9.3f s %8.1fx %9.3f %% %12u\n", name, f.functions1, f.functions2, f.seconds,
                base.seconds > 0 ? f.seconds / base.seconds : 0.0,
                100.0 * static_cast<double>(f.work) / static_cast<double>(kSimilarityBudget), f.not_searched);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: budget_bench LIBSTDCXX1 LIBSTDCXX2 [--npm FILE1 FILE2] [--rounds N] [--sizes N,N,...]\n");
        return 2;
    }
    int rounds = 3;
    std::string npm1, npm2;
    std::vector<std::uint32_t> sizes = {4000, 8000, 16000, 32000};
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--npm") == 0 && i + 2 < argc) {
            npm1 = argv[++i];
            npm2 = argv[++i];
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
            sizes.clear();
            for (const char* p = argv[++i]; *p != '\0';) {
                char* end = nullptr;
                sizes.push_back(static_cast<std::uint32_t>(std::strtoul(p, &end, 10)));
                p = *end == ',' ? end + 1 : end;
            }
        }
    }

    std::printf("similarity budget %llu units; CPU time of whole comparisons through the exports, median of %d\n",
                static_cast<unsigned long long>(kSimilarityBudget), rounds);
    std::printf("  %-34s %15s %11s %9s %11s %12s\n", "pair", "functions", "comparison", "ratio", "budget used",
                "not searched");
    Figures base;
    if (!measure(argv[1], argv[2], rounds, base)) {
        return 1;
    }
    print("libstdc++-6.dll posix / win32", base, base);
    if (!npm1.empty()) {
        Figures npm;
        if (!measure(npm1, npm2, rounds, npm)) {
            return 1;
        }
        print("npm pair", npm, base);
    }
    double previous = 0;
    for (const std::uint32_t n : sizes) {
        const test::ImagePair pair = test::permuted_opcodes_pair(n);
        const std::string path1 = test::write_temp_file("permuted1.dll", pair.first);
        const std::string path2 = test::write_temp_file("permuted2.dll", pair.second);
        Figures permuted;
        if (!measure(path1, path2, rounds, permuted)) {
            test::remove_temp_files();
            return 1;
        }
        const std::string name = "permuted " + std::to_string(n);
        print(name.c_str(), permuted, base);
        if (previous > 0) {
            std::printf("  %-34s time x%.2f for functions x2\n", "", permuted.seconds / previous);
        }
        previous = permuted.seconds;
    }
    test::remove_temp_files();
    return 0;
}
