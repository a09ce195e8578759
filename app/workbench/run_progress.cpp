#include "run_progress.h"

#include <algorithm>

// Measured under wine64 on the x64 npm pair (two modules of 51 MB, 175,835 rows): discovery 1.53 s,
// the exact pass 0.09 s, the similarity pass 0.08 s, the rows' walk and hand-over 0.52 s.
const ProgressShares kProgressShares{68, 5, 5, 22};

unsigned ExpectedDiscoveryMs(std::uint64_t bytes1, std::uint64_t bytes2) {
    // Discovery took 23 to 15 ms a megabyte of module on that pair, both modules counted; the
    // estimate takes the slower figure, and a floor for what any run costs.
    constexpr std::uint64_t kBytesPerMs = 42000;
    const std::uint64_t ms = (bytes1 + bytes2) / kBytesPerMs;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(ms, 200, 3600000));
}

RunProgress::RunProgress(unsigned expectedDiscoveryMs, const ProgressShares& shares)
    : shares_(shares), expectedMs_(std::max(expectedDiscoveryMs, 1u)) {}

unsigned RunProgress::Raise(unsigned percent) {
    shown_ = std::max(shown_, std::min(percent, 100u));
    return shown_;
}

unsigned RunProgress::SeeEngine(unsigned word, unsigned elapsedMs) {
    word = std::min(word, 100u);
    if (phase_ == Phase::Discovery && word > 0) {
        phase_ = Phase::Exact;
    } else if (phase_ == Phase::Exact && word < lastWord_) {
        phase_ = Phase::Similarity;
    }
    if (phase_ != Phase::Discovery) {
        lastWord_ = word;
    }
    switch (phase_) {
    case Phase::Discovery: {
        // Up to nine tenths of the share in the expected time, then ever slower towards the rest:
        // an estimate that falls short must not hold the caption still or run past the share.
        const std::uint64_t t = elapsedMs;
        const std::uint64_t e = expectedMs_;
        const std::uint64_t tenths = t <= e ? 900 * t / e : 900 + 99 * (t - e) / t;
        return Raise(static_cast<unsigned>(shares_.discovery * tenths / 1000));
    }
    case Phase::Exact:
        return Raise(shares_.discovery + shares_.exact * word / 100);
    case Phase::Similarity:
        return Raise(shares_.discovery + shares_.exact + shares_.similarity * word / 100);
    case Phase::Filling:
        break;
    }
    return shown_;
}

unsigned RunProgress::SeeFilling(std::size_t done, std::size_t total) {
    phase_ = Phase::Filling;
    const unsigned before = shares_.discovery + shares_.exact + shares_.similarity;
    if (total == 0 || done >= total) {
        return Raise(100);
    }
    return Raise(before + static_cast<unsigned>(static_cast<std::uint64_t>(shares_.filling) * done / total));
}
