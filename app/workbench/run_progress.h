// The Compare button's percentage over a whole run, on one 0-100 scale that only rises: the engine's
// discovery, its exact pass, its similarity pass and the filling of the lists each own a share. The
// engine's progress word stays 0 through discovery and runs 0-100 once for each pass, so discovery
// is estimated from the modules' sizes and the time it has taken, and a pass is told from the next
// by the word falling back.
#pragma once

#include <cstddef>
#include <cstdint>

// Shares of the scale, in percent; they add up to 100.
struct ProgressShares {
    unsigned discovery;
    unsigned exact;
    unsigned similarity;
    unsigned filling;
};
extern const ProgressShares kProgressShares;

// How long discovery is expected to take for two modules of these sizes, in milliseconds (never 0).
unsigned ExpectedDiscoveryMs(std::uint64_t bytes1, std::uint64_t bytes2);

class RunProgress {
public:
    explicit RunProgress(unsigned expectedDiscoveryMs = 1, const ProgressShares& shares = kProgressShares);

    void ExpectDiscovery(unsigned ms) { expectedMs_ = ms > 0 ? ms : 1; }
    // The engine's progress word read `elapsedMs` after the engine was called.
    unsigned SeeEngine(unsigned word, unsigned elapsedMs);
    // The rows of the result handed to the lists so far, of `total`.
    unsigned SeeFilling(std::size_t done, std::size_t total);
    unsigned Percent() const { return shown_; }

private:
    enum class Phase { Discovery, Exact, Similarity, Filling };
    unsigned Raise(unsigned percent);

    ProgressShares shares_;
    unsigned expectedMs_;
    Phase phase_ = Phase::Discovery;
    unsigned lastWord_ = 0;
    unsigned shown_ = 0;
};
