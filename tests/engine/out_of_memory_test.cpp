// Running out of memory anywhere in a comparison: each child process gets a smaller address space
// than the comparison needs, somewhere between what init takes and its peak, and must end either
// with the full result or with the failure reported and nothing half-built, never by a signal.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <vector>
#include <string>

#include "fixture_paths.h"
#include "varbek.h"

namespace varbek {
namespace {

enum ChildExit : int {
    kCompared = 0,
    kInitFailed = 3,
    kReportedOutOfMemory = 4,
    kHalfBuilt = 5,
};

// Virtual memory of this process in bytes: the size now, or its peak.
std::uint64_t virtual_memory(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(std::string(field).size())) * 1024;
        }
    }
    return 0;
}

struct Counters {
    std::uint32_t values[8] = {};
    bool operator==(const Counters& other) const {
        return std::equal(std::begin(values), std::end(values), std::begin(other.values));
    }
};

Counters counters_of(const CompareContext& context) {
    Counters c;
    const ModuleRecord* modules[] = {context.module1, context.module2};
    for (int m = 0; m < 2; ++m) {
        c.values[m * 4 + 0] = modules[m]->function_count;
        c.values[m * 4 + 1] = modules[m]->matched_count;
        c.values[m * 4 + 2] = modules[m]->levenshtein_count;
        c.values[m * 4 + 3] = modules[m]->call_target_count;
    }
    return c;
}

// In a child: compares the pair under an address-space limit of `limit` bytes (0: none) and writes
// the counters to `out` when it compared. `extended` asks for the extended pairing, whose request
// bit must survive beside the out-of-memory bit.
[[noreturn]] void compare_in_child(const test::ModulePair& pair, std::uint64_t limit, int out, bool extended) {
    if (limit != 0) {
        const rlimit space{limit, limit};
        setrlimit(RLIMIT_AS, &space);
    }
    CompareContext* context = varbek_compare_init(pair.path1.c_str(), pair.path2.c_str());
    if (context == nullptr) {
        _exit(kInitFailed);
    }
    const std::uint64_t after_init = virtual_memory("VmSize:");
    if (extended) {
        context->reserved1 |= kExtendedPairing;
    }
    varbek_compare_start(context);
    const std::uint32_t kept = extended ? kExtendedPairing : 0u;
    if (analysis_out_of_memory(*context)) {
        const bool empty = context->reserved1 == (kAnalysisOutOfMemory | kept) &&
                           context->module1->function_count == 0 && context->module2->function_count == 0 &&
                           module_functions(context->module1)[0].code_ptr == nullptr &&
                           module_functions(context->module2)[0].code_ptr == nullptr;
        varbek_compare_close(context);
        _exit(empty ? kReportedOutOfMemory : kHalfBuilt);
    }
    if (context->reserved1 != kept) {
        varbek_compare_close(context);
        _exit(kHalfBuilt);
    }
    const Counters counters = counters_of(*context);
    varbek_compare_close(context);
    const std::uint64_t peak = virtual_memory("VmPeak:");
    [[maybe_unused]] ssize_t written = write(out, &counters, sizeof counters);
    written = write(out, &after_init, sizeof after_init);
    written = write(out, &peak, sizeof peak);
    _exit(kCompared);
}

struct ChildRun {
    int status = 0;
    Counters counters;
    std::uint64_t after_init = 0;
    std::uint64_t peak = 0;
};

ChildRun run_child(const test::ModulePair& pair, std::uint64_t limit, bool extended = false) {
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        compare_in_child(pair, limit, pipe_ends[1], extended);
    }
    close(pipe_ends[1]);
    ChildRun run;
    if (read(pipe_ends[0], &run.counters, sizeof run.counters) == sizeof run.counters) {
        EXPECT_EQ(read(pipe_ends[0], &run.after_init, sizeof run.after_init),
                  static_cast<ssize_t>(sizeof run.after_init));
        EXPECT_EQ(read(pipe_ends[0], &run.peak, sizeof run.peak), static_cast<ssize_t>(sizeof run.peak));
    }
    close(pipe_ends[0]);
    waitpid(child, &run.status, 0);
    return run;
}

TEST(OutOfMemory, EveryLimitGivesTheResultOrAReportedFailure) {
    const test::ModulePair pair = test::mingw_runtime_pair("libstdc++-6.dll");
    VARBEK_SKIP_IF_MISSING(pair.path1, "the mingw libstdc++ pair");
    const ChildRun free_run = run_child(pair, 0);
    ASSERT_TRUE(WIFEXITED(free_run.status) && WEXITSTATUS(free_run.status) == kCompared);
    // Limits in steps from what this process holds now to the unconstrained peak, most of them past
    // what init takes: they cut the comparison off at every stage, from init's module blocks to the
    // last index of matching.
    const std::uint64_t now = virtual_memory("VmSize:");
    ASSERT_GT(free_run.after_init, now);
    ASSERT_GT(free_run.peak, free_run.after_init);
    std::vector<std::uint64_t> limits;
    for (int step = 0; step < 8; ++step) {
        limits.push_back(now + (free_run.after_init - now) * static_cast<std::uint64_t>(step) / 8);
    }
    constexpr int kSteps = 60;
    for (int step = 0; step <= kSteps; ++step) {
        limits.push_back(free_run.after_init +
                         (free_run.peak - free_run.after_init) * static_cast<std::uint64_t>(step) / kSteps);
    }
    std::set<int> outcomes;
    for (const std::uint64_t limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit >> 20) + " MiB");
        const ChildRun run = run_child(pair, limit);
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        const int code = WEXITSTATUS(run.status);
        ASSERT_TRUE(code == kCompared || code == kInitFailed || code == kReportedOutOfMemory) << "exit " << code;
        if (code == kCompared) {
            EXPECT_TRUE(run.counters == free_run.counters);
        }
        outcomes.insert(code);
    }
    // The sweep reached the analysis itself, not only init.
    EXPECT_EQ(outcomes.count(kReportedOutOfMemory), 1u);
}

TEST(OutOfMemory, TheExtendedPairingKeepsItsRequestBitBesideTheOutOfMemoryBit) {
    const test::ModulePair pair = test::mingw_runtime_pair("libstdc++-6.dll");
    VARBEK_SKIP_IF_MISSING(pair.path1, "the mingw libstdc++ pair");
    const ChildRun free_run = run_child(pair, 0, true);
    ASSERT_TRUE(WIFEXITED(free_run.status) && WEXITSTATUS(free_run.status) == kCompared);
    std::set<int> outcomes;
    constexpr int kSteps = 16;
    for (int step = 0; step < kSteps; ++step) {
        const std::uint64_t limit =
            free_run.after_init + (free_run.peak - free_run.after_init) * static_cast<std::uint64_t>(step) / kSteps;
        SCOPED_TRACE("limit " + std::to_string(limit >> 20) + " MiB");
        const ChildRun run = run_child(pair, limit, true);
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        const int code = WEXITSTATUS(run.status);
        ASSERT_TRUE(code == kCompared || code == kReportedOutOfMemory) << "exit " << code;
        if (code == kCompared) {
            EXPECT_TRUE(run.counters == free_run.counters);
        }
        outcomes.insert(code);
    }
    EXPECT_EQ(outcomes.count(kReportedOutOfMemory), 1u);
}

}  // namespace
}  // namespace varbek
