// Times a full comparison of two modules, phase by phase, with the engine and with the reference
// implementation on the same input, and reports the ratios, the engine's peak memory and whether
// both gave identical tables. Run by bench/compare.sh; not a test.
//
//   compare_bench FILE1 FILE2 [--cap SECONDS] [--rounds N] [--decoder builtin|zydis] [--engine-only]
//
// The reference gets at most --cap seconds per phase (default 300); a pass that hits the cap is
// stopped and its full time extrapolated from the share of module 1 it completed.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "pe_format.h"
#include "discovery.h"
#include "matching.h"
#include "reference.h"
#include "tiny_decoder.h"
#include "zydis_disasm.h"

using namespace varbek;

namespace {

// Phases are timed in CPU time of this thread: the machine is shared, and wall time would count
// the other processes' share of the cores.
struct Clock {
    using time_point = double;
    static double now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
};

double seconds_since(double start) { return Clock::now() - start; }

double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// CPU time of decoding the first section of `file` from end to end with Zydis, without text.
double zydis_decode_pass(const MappedFile& file) {
    const pe::Headers headers = pe::parse_headers(file.view, file.file_size);
    const std::uint8_t* section = headers.section_header(0);
    if (section == nullptr) {
        return 0;
    }
    const std::uint64_t start = pe::read_u32(section + pe::kSectionPointerToRawData);
    const std::uint64_t end = std::min<std::uint64_t>(start + pe::read_u32(section + pe::kSectionSizeOfRawData),
                                                      file.file_size);
    DISASM d{};
    d.Options = kNoText;
    d.Archi = headers.kind == pe::ImageKind::kPe32Plus ? kArchi64 : kArchi32;
    const double begin = Clock::now();
    std::uint64_t instructions = 0;
    for (std::uint64_t offset = start; offset < end;) {
        d.EIP = reinterpret_cast<std::uintptr_t>(file.view + offset);
        d.VirtualAddr = offset;
        d.SecurityBlock = static_cast<std::uint32_t>(file.file_size - offset);
        const int result = test::zydis_disasm(&d);
        if (result == 0) {
            break;
        }
        offset += result < 0 ? 1u : static_cast<std::uint32_t>(result);
        ++instructions;
    }
    const double taken = seconds_since(begin);
    // The count keeps the loop from being optimised away.
    return instructions == 0 ? 0 : taken;
}

struct Deadline {
    Clock::time_point start;
    double cap;
};

bool past_deadline(void* context) {
    const auto* d = static_cast<const Deadline*>(context);
    return seconds_since(d->start) > d->cap;
}

struct Row {
    const char* phase;
    double fast;
    double reference;
    bool extrapolated;
};

void print_row(const Row& row) {
    std::printf("  %-28s %10.3f s %10.3f s%s %8.1fx\n", row.phase, row.fast, row.reference,
                row.extrapolated ? "*" : " ", row.fast > 0 ? row.reference / row.fast : 0.0);
}

// varbek_get_function's definition applied literally: walk from the first record every time.
std::uint32_t literal_enumeration(const ModuleRecord* module, double cap, double& elapsed, bool& capped) {
    const auto start = Clock::now();
    std::uint32_t found = 0;
    capped = false;
    const FunctionRecord* t = module_functions(module);
    for (std::uint8_t kind = 0; kind < 3 && !capped; ++kind) {
        for (std::uint32_t index = 0;; ++index) {
            std::uint32_t seen = 0;
            const FunctionRecord* hit = nullptr;
            for (std::uint32_t i = 0; t[i].code_ptr != nullptr; ++i) {
                if (t[i].kind == kind && seen++ == index) {
                    hit = &t[i];
                    break;
                }
            }
            if (hit == nullptr) {
                break;
            }
            ++found;
            if ((index & 255) == 0 && seconds_since(start) > cap) {
                capped = true;
                break;
            }
        }
    }
    elapsed = seconds_since(start);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: compare_bench FILE1 FILE2 [--cap SECONDS] [--rounds N] [--decoder builtin|zydis] [--engine-only]\n");
        return 2;
    }
    double cap = 300;
    std::string decoder = "builtin";
    bool engine_only = false;
    int rounds = 5;
    for (int i = 3; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--engine-only") == 0) {
            engine_only = true;
            --i;
        } else if (i + 1 >= argc) {
            break;
        } else if (std::strcmp(argv[i], "--cap") == 0) {
            cap = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--decoder") == 0) {
            decoder = argv[i + 1];
        }
    }
    test::ScopedDecoder bound(decoder == "zydis" ? &test::zydis_disasm : &Disasm);

    // 1. The engine through its exports: wall time and peak memory of a whole comparison, then the
    //    enumeration of every list.
    const auto start_all = Clock::now();
    const double start_wall = wall_now();
    CompareContext* context = varbek_compare_init(argv[1], argv[2]);
    if (context == nullptr) {
        std::fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    varbek_compare_start(context);
    const double full_fast = seconds_since(start_all);
    const double full_fast_wall = wall_now() - start_wall;
    std::size_t opcode_bytes = 0;
    for (const ModuleRecord* m : {context->module1, context->module2}) {
        for (std::uint32_t i = 0; i < m->function_count; ++i) {
            opcode_bytes += module_functions(m)[i].opcode_count;
        }
    }
    const auto start_enum = Clock::now();
    std::uint32_t enumerated = 0;
    for (std::uint32_t module = 0; module < 2; ++module) {
        for (std::uint32_t kind = 0; kind < 3; ++kind) {
            for (std::uint32_t index = 0; varbek_get_function(context, module, kind, index) != nullptr; ++index) {
                ++enumerated;
            }
        }
    }
    const double enum_fast = seconds_since(start_enum);
    const long peak_fast = peak_rss_kib();
    double enum_literal = 0;
    bool enum_capped = false;
    std::uint32_t literal_found = 0;
    if (!engine_only) {
        literal_found = literal_enumeration(context->module1, cap, enum_literal, enum_capped);
    }
    double enum_literal2 = 0;
    bool enum_capped2 = false;
    if (!enum_capped && !engine_only) {
        literal_found += literal_enumeration(context->module2, cap, enum_literal2, enum_capped2);
    }
    const std::uint32_t n1 = context->module1->function_count;
    const std::uint32_t n2 = context->module2->function_count;
    std::printf("%s\n%s\n", argv[1], argv[2]);
    std::printf("  functions %u / %u, matched %u, levenshtein %u, unmatched %u / %u; files %u + %u bytes\n", n1, n2,
                context->module1->matched_count, context->module1->levenshtein_count,
                context->module1->unmatched_count, context->module2->unmatched_count, context->file1->file_size,
                context->file2->file_size);
    std::printf("  engine: full comparison %.3f s CPU (%.3f s wall), peak RSS %.1f MiB (files %.1f MiB, opcode buffers %.1f MiB)\n",
                full_fast, full_fast_wall, static_cast<double>(peak_fast) / 1024.0,
                static_cast<double>(context->file1->file_size + std::uint64_t{context->file2->file_size}) / 1048576.0,
                static_cast<double>(opcode_bytes) / 1048576.0);
    std::printf("  enumeration of every list: %u records in %.4f s (%.1f ns per record); literal walk %.3f s%s\n",
                enumerated, enum_fast, enum_fast * 1e9 / (enumerated == 0 ? 1 : enumerated),
                enum_literal + enum_literal2, enum_capped || enum_capped2 ? " (capped)" : "");
    (void)literal_found;
    // One linear decode of both modules' first sections with Zydis, in each module's mode: the cost
    // of merely reading the code once with a general decoder, beside the whole comparison.
    const double decode_pass = zydis_decode_pass(*context->file1) + zydis_decode_pass(*context->file2);
    std::printf("  one Zydis decode pass of both first sections: %.3f s CPU; the whole comparison takes %.2f of it\n",
                decode_pass, full_fast / decode_pass);
    varbek_compare_close(context);

    // 2. Phase by phase on the same files: engine, then reference.
    test::MappedInput one(argv[1]);
    test::MappedInput two(argv[2]);
    // The engine's phases run `rounds` times on fresh tables and each phase reports its median: a
    // run of half a second is easily caught by a slow moment of a shared machine, where the
    // reference's minutes even such moments out. The last round's tables are compared.
    std::unique_ptr<test::ModuleBlock> fast1, fast2;
    std::vector<std::array<double, 5>> engine_rounds;
    SimilarityOutcome similarity;
    for (int round = 0; round < rounds; ++round) {
        fast1 = std::make_unique<test::ModuleBlock>(one.get(), false);
        fast2 = std::make_unique<test::ModuleBlock>(two.get(), false);
        std::array<double, 5> phase{};
        // Both modules share one set of discovery buffers, as in varbek_compare_start.
        DiscoveryScratch scratch;
        ModuleFacts facts;
        auto t = Clock::now();
        discover_functions(one.file(), fast1->get(), scratch, facts);
        phase[0] = seconds_since(t);
        t = Clock::now();
        discover_functions(two.file(), fast2->get(), scratch, facts);
        phase[1] = seconds_since(t);
        t = Clock::now();
        match_exact(fast1->get(), fast2->get());
        phase[2] = seconds_since(t);
        t = Clock::now();
        similarity = match_similar(fast1->get(), fast2->get());
        phase[3] = seconds_since(t);
        t = Clock::now();
        finish_matching(fast1->get(), fast2->get());
        phase[4] = seconds_since(t);
        engine_rounds.push_back(phase);
    }
    auto median = [&](std::size_t index) {
        std::vector<double> values;
        for (const auto& phase : engine_rounds) {
            values.push_back(phase[index]);
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double fast_d1 = median(0);
    const double fast_d2 = median(1);
    const double fast_exact = median(2);
    const double fast_similar = median(3);
    const double fast_finish = median(4);
    std::printf("  similarity pass work: %llu units, %.4f %% of the budget of %llu%s\n",
                static_cast<unsigned long long>(similarity.work),
                100.0 * static_cast<double>(similarity.work) / static_cast<double>(kSimilarityBudget),
                static_cast<unsigned long long>(kSimilarityBudget),
                similarity.not_searched != 0 ? " (reached: the pass stopped early)" : "");
    if (engine_only) {
        std::printf("  engine phases (median of %d rounds): discovery %.3f + %.3f s, exact %.3f s, similarity %.3f s, sort back %.3f s; "
                    "total %.3f s\n",
                    rounds, fast_d1, fast_d2, fast_exact, fast_similar, fast_finish,
                    fast_d1 + fast_d2 + fast_exact + fast_similar + fast_finish);
        return 0;
    }

    test::ModuleBlock slow1(one.get(), true), slow2(two.get(), true);
    auto t = Clock::now();
    reference::discover_functions(one.file(), slow1.get());
    const double slow_d1 = seconds_since(t);
    t = Clock::now();
    reference::discover_functions(two.file(), slow2.get());
    const double slow_d2 = seconds_since(t);
    const std::string discovered_fast = test::dump_module(fast1->get(), nullptr);
    bool extrapolated = false;
    auto run_pass = [&](int pass) {
        Deadline deadline{Clock::now(), cap};
        const std::uint32_t done =
            reference::match_pass(slow1.get(), slow2.get(), pass, &past_deadline, &deadline);
        double elapsed = seconds_since(deadline.start);
        if (done < slow1->function_count) {
            extrapolated = true;
            elapsed = elapsed * slow1->function_count / (done == 0 ? 1 : done);
        }
        return std::make_pair(elapsed, done == slow1->function_count);
    };
    const auto [slow_exact, exact_complete] = run_pass(0);
    std::pair<double, bool> similar{0, false};
    if (exact_complete) {
        similar = run_pass(1);
    } else {
        // The similarity pass cannot start from a cut exact pass: estimate it from the engine's
        // ratio of the other phases instead is not meaningful, so it is reported as missing.
        similar = {0, false};
    }
    t = Clock::now();
    reference::finish_matching(slow1.get(), slow2.get());
    const double slow_finish = seconds_since(t);

    const bool complete = exact_complete && similar.second;
    std::string identical = "not compared (reference capped)";
    if (complete) {
        const bool same = test::dump_module(fast1->get(), fast2->get()) == test::dump_module(slow1.get(), slow2.get()) &&
                          test::dump_module(fast2->get(), fast1->get()) == test::dump_module(slow2.get(), slow1.get());
        identical = same ? "identical" : "DIFFERENT";
    }
    std::printf("  %-28s %12s %12s  %9s   (CPU time; engine: median of %d rounds)\n", "phase", "engine", "reference",
                "ratio", rounds);
    print_row({"discovery + fingerprint 1", fast_d1, slow_d1, false});
    print_row({"discovery + fingerprint 2", fast_d2, slow_d2, false});
    print_row({"exact pass", fast_exact, slow_exact, !exact_complete});
    print_row({"similarity pass", fast_similar, similar.first, !similar.second});
    print_row({"sort back", fast_finish, slow_finish, false});
    const double fast_total = fast_d1 + fast_d2 + fast_exact + fast_similar + fast_finish;
    const double slow_total = slow_d1 + slow_d2 + slow_exact + similar.first + slow_finish;
    print_row({"whole comparison", fast_total, slow_total, extrapolated});
    std::printf("  tables and counters: %s%s\n", identical.c_str(),
                extrapolated ? "; * extrapolated from the share of module 1 done within the cap" : "");
    (void)discovered_fast;
    return complete && identical != "identical" ? 1 : 0;
}
