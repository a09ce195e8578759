#include "matching.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "table_sort.h"

namespace varbek {

namespace {

constexpr std::uint32_t kMaxLengthDifference = 126;
constexpr int kBins = 32;

bool is_free(const FunctionRecord& record) { return record.partner == nullptr; }

}  // namespace

void pair_records(ModuleRecord* module1, FunctionRecord& left, ModuleRecord* module2, FunctionRecord& right,
                  MatchKind kind, std::uint32_t distance) {
    left.partner = right.code_ptr;
    right.partner = left.code_ptr;
    left.kind = kind;
    right.kind = kind;
    if (kind == kLevenshtein) {
        left.distance = distance;
        right.distance = distance;
        ++module1->levenshtein_count;
        ++module2->levenshtein_count;
    } else {
        ++module1->matched_count;
        ++module2->matched_count;
    }
    ++module1->paired_count;
    ++module2->paired_count;
}

namespace {

std::uint64_t digest_key(const FunctionRecord& record) {
    return (std::uint64_t{record.hash[0]} << 32) | record.hash[1];
}

using Histogram = std::array<std::uint8_t, kBins>;

Histogram histogram_of(const std::uint8_t* s, std::uint32_t n) {
    Histogram h{};
    for (std::uint32_t i = 0; i < n; ++i) {
        ++h[static_cast<std::size_t>((s[i] ^ (s[i] >> 5)) & (kBins - 1))];
    }
    return h;
}

// Each edit removes at most one surplus opcode on each side, so the larger surplus of binned counts
// is a lower bound of the distance. The two surpluses differ by the length difference and add up
// to the sum of the bins' differences, which is the cheaper loop.
std::uint32_t bag_bound(const Histogram& x, const Histogram& y, std::uint32_t length_difference) {
    int total = 0;
    for (std::size_t i = 0; i < kBins; ++i) {
        total += std::abs(int{x[i]} - int{y[i]});
    }
    return (static_cast<std::uint32_t>(total) + length_difference) / 2;
}

// The same bound over all 256 opcode values, tighter than the bins, for patterns of more than one
// word, where a distance costs the most: it takes one step per distinct opcode of R, kept as
// (opcode, count) pairs. Only R's surplus over L is summed; L's surplus is larger by p - q.
using OpcodeCounts = std::array<std::uint8_t, 256>;

std::uint32_t mix_bound(const OpcodeCounts& own, const std::uint8_t* mix, const std::uint8_t* mix_end,
                        std::uint32_t p, std::uint32_t q) {
    std::uint32_t surplus = 0;
    for (; mix != mix_end; mix += 2) {
        const std::uint8_t have = own[mix[0]];
        surplus += mix[1] > have ? static_cast<std::uint32_t>(mix[1] - have) : 0u;
    }
    return surplus + (p > q ? p - q : 0u);
}

// Appends the (opcode, count) pairs of s[0..n) to `pool`.
void append_mix(const std::uint8_t* s, std::uint32_t n, std::vector<std::uint8_t>& pool) {
    OpcodeCounts counts{};
    for (std::uint32_t i = 0; i < n; ++i) {
        ++counts[s[i]];
    }
    for (std::size_t v = 0; v < counts.size(); ++v) {
        if (counts[v] != 0) {
            pool.push_back(static_cast<std::uint8_t>(v));
            pool.push_back(counts[v]);
        }
    }
}

// Records of module 2 with one opcode count and one compared prefix: the distance to them is
// computed once, and the first still free member (in table order) is the candidate.
struct Group {
    const std::uint8_t* sequence;
    std::uint32_t compared;  // min(count, 255)
    Histogram histogram;
    std::size_t mix_begin;  // its (opcode, count) pairs in the mix pool
    std::size_t mix_end;
    std::vector<std::uint32_t> members;  // table indices, ascending
    std::size_t cursor = 0;
};

std::uint64_t sequence_hash(const std::uint8_t* s, std::uint32_t n, std::uint32_t count) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ count;
    for (std::uint32_t i = 0; i < n; ++i) {
        h = (h ^ s[i]) * 0x100000001b3ull;
    }
    return h;
}

}  // namespace

void store_progress(ModuleRecord* module, std::uint32_t percent) {
    auto* word = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(module) +
                                                  offsetof(ModuleRecord, progress));
    std::atomic_ref<std::uint32_t>(*word).store(percent, std::memory_order_relaxed);
}

// Pass 0. Each function of module 1, in code_ptr order, takes the first free function of module 2
// in code_ptr order whose digest starts with the same 8 bytes. An index from those 8 bytes to the
// records of module 2, in table order, replaces the walk over the table: the first free record of
// a key is always the head of its list, since only this pass takes records off it.
void match_exact(ModuleRecord* module1, ModuleRecord* module2) {
    const std::uint32_t n1 = module1->function_count;
    const std::uint32_t n2 = module2->function_count;
    FunctionRecord* left = module_functions(module1);
    FunctionRecord* right = module_functions(module2);
    std::vector<std::uint32_t> next(n2, kNone);
    std::unordered_map<std::uint64_t, std::uint32_t> head;
    head.reserve(n2);
    for (std::uint32_t r = n2; r-- > 0;) {
        if (right[r].opcode_count == 0 || !is_free(right[r])) {
            continue;
        }
        auto [it, inserted] = head.try_emplace(digest_key(right[r]), r);
        if (!inserted) {
            next[r] = it->second;
            it->second = r;
        }
    }
    for (std::uint32_t i = 0; i < n1; ++i) {
        FunctionRecord& l = left[i];
        if (is_free(l)) {
            auto it = head.find(digest_key(l));
            if (it != head.end() && it->second != kNone) {
                const std::uint32_t r = it->second;
                it->second = next[r];
                pair_records(module1, l, module2, right[r], kMatched, 0);
            }
        }
        store_progress(module1, static_cast<std::uint32_t>(std::uint64_t{i} * 100 / n1));
    }
    store_progress(module1, 100);
}

namespace {

// The free records of module 2 with an opcode sequence as candidates of the similarity pass: in
// groups of one opcode count and one compared prefix, and the groups still active by opcode count.
struct Candidates {
    std::vector<Group> groups;
    std::vector<std::uint8_t> mixes;                   // the groups' (opcode, count) pairs
    std::vector<std::vector<std::uint32_t>> by_count;  // a group whose members are all paired is dropped
    std::uint32_t largest = 0;                         // the largest opcode count
};

Candidates group_candidates(const FunctionRecord* right, std::uint32_t n2) {
    Candidates candidates;
    std::vector<Group>& groups = candidates.groups;
    std::unordered_multimap<std::uint64_t, std::uint32_t> by_content;
    for (std::uint32_t r = 0; r < n2; ++r) {
        const FunctionRecord& record = right[r];
        if (record.opcodes == nullptr || record.opcode_count == 0 || !is_free(record)) {
            continue;
        }
        const std::uint32_t q = compared_length(record.opcode_count);
        const std::uint64_t h = sequence_hash(record.opcodes, q, record.opcode_count);
        std::uint32_t found = kNone;
        for (auto [it, end] = by_content.equal_range(h); it != end; ++it) {
            const Group& g = groups[it->second];
            const FunctionRecord& first = right[g.members.front()];
            if (first.opcode_count == record.opcode_count && std::memcmp(g.sequence, record.opcodes, q) == 0) {
                found = it->second;
                break;
            }
        }
        if (found == kNone) {
            found = static_cast<std::uint32_t>(groups.size());
            const std::size_t mix_begin = candidates.mixes.size();
            append_mix(record.opcodes, q, candidates.mixes);
            groups.push_back(
                Group{record.opcodes, q, histogram_of(record.opcodes, q), mix_begin, candidates.mixes.size(), {}, 0});
            by_content.emplace(h, found);
        }
        groups[found].members.push_back(r);
        candidates.largest = std::max(candidates.largest, static_cast<std::uint32_t>(record.opcode_count));
    }
    candidates.by_count.resize(std::size_t{candidates.largest} + 1);
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        candidates.by_count[right[groups[g].members.front()].opcode_count].push_back(g);
    }
    return candidates;
}

// What the search for one function's partner found: the best candidate, or none (kNone); `cut`
// when the budget stopped the search before its end.
struct Partner {
    std::uint32_t distance = kNone;
    std::uint32_t index = kNone;
    bool cut = false;
};

// The free R of module 2 with the smallest distance to `l`, the first in table order among equals,
// subject to the length filter and the two thresholds. Candidates are visited by opcode count,
// nearest counts first, so that a small best distance is found early and bounds the rest:
//   - only counts that pass the length filter are visited;
//   - a candidate is skipped when the length difference or the binned-opcode bound (for patterns
//     of more than one word also the bound over all opcode values) reaches the least of
//     min(a,255)/2, min(b,255)/2 and the current best (best + 1 for records before the current
//     best in table order, which win ties);
//   - identical compared prefixes of the same count share one distance computation.
// Adds the work spent to `work`, and stops between two candidates once it reaches `budget`.
Partner best_partner(const FunctionRecord& l, Candidates& candidates, const FunctionRecord* right,
                     OpcodePattern& pattern, std::uint64_t budget, std::uint64_t& work) {
    Partner best;
    const std::uint32_t a = l.opcode_count;
    const std::uint32_t p = compared_length(a);
    const std::uint32_t own_limit = p / 2;
    if (own_limit == 0) {
        return best;
    }
    const std::uint32_t low = std::max({(a + 1) / 2, a > kMaxLengthDifference ? a - kMaxLengthDifference : 1u, 2u});
    const std::uint32_t high = std::min({2 * a, a + kMaxLengthDifference, candidates.largest});
    if (low > high) {
        return best;
    }
    const Histogram own_histogram = histogram_of(l.opcodes, p);
    const bool long_pattern = p > 64;
    OpcodeCounts own_counts{};
    if (long_pattern) {
        for (std::uint32_t x = 0; x < p; ++x) {
            ++own_counts[l.opcodes[x]];
        }
    }
    std::uint64_t spent = work;
    pattern.load(l.opcodes, p);
    const std::uint32_t reach = std::max(a - low, high > a ? high - a : 0u);
    for (std::uint32_t step = 0; step <= 2 * reach && !best.cut; ++step) {
        // a, a - 1, a + 1, a - 2, a + 2, ...
        const std::uint32_t delta = (step + 1) / 2;
        std::uint32_t b = 0;
        if (step % 2 == 1) {
            if (delta > a - low) {
                continue;
            }
            b = a - delta;
        } else {
            if (a + delta > high) {
                continue;
            }
            b = a + delta;
        }
        if (b < low || b > high) {
            continue;
        }
        const std::uint32_t q = compared_length(b);
        const std::uint32_t length_bound = p > q ? p - q : q - p;
        std::uint32_t limit = std::min(own_limit, q / 2);
        if (best.distance != kNone) {
            limit = std::min(limit, best.distance + 1);
        }
        if (length_bound >= limit) {
            continue;
        }
        auto bound_for = [&](std::uint32_t r) {
            const std::uint32_t thresholds = std::min(own_limit, q / 2);
            if (best.distance == kNone) {
                return thresholds;
            }
            return std::min(thresholds, r < best.index ? best.distance + 1 : best.distance);
        };
        auto take = [&](std::uint32_t r, std::uint32_t d) {
            if (d < bound_for(r)) {
                best.distance = d;
                best.index = r;
            }
        };
        // A one-word pattern meets its candidates two at a time (two_distances_in_one_word), each
        // with the bound it had when it was met. Their results are taken in the order met, each
        // against the bound as it stands by then, which is never looser: the outcome is that of
        // taking them one by one.
        struct Held {
            std::uint32_t r;
            const std::uint8_t* sequence;
            std::uint32_t bound;
        };
        Held held{};
        bool holding = false;
        std::vector<std::uint32_t>& active = candidates.by_count[b];
        for (std::size_t k = 0; k < active.size();) {
            Group& g = candidates.groups[active[k]];
            while (g.cursor < g.members.size() && !is_free(right[g.members[g.cursor]])) {
                ++g.cursor;
            }
            if (g.cursor == g.members.size()) {
                active[k] = active.back();
                active.pop_back();
                continue;
            }
            ++k;
            if (spent >= budget) {
                best.cut = true;
                break;
            }
            spent += kCandidateWork;
            const std::uint32_t r = g.members[g.cursor];
            const std::uint32_t bound = bound_for(r);
            if (length_bound >= bound || bag_bound(own_histogram, g.histogram, length_bound) >= bound) {
                continue;
            }
            if (long_pattern) {
                spent += (g.mix_end - g.mix_begin) / 2 / kMixStepsPerWork;
                const std::uint8_t* mixes = candidates.mixes.data();
                if (mix_bound(own_counts, mixes + g.mix_begin, mixes + g.mix_end, p, q) >= bound) {
                    continue;
                }
            }
            if (pattern.words > 1) {
                take(r, pattern.distance(g.sequence, q, bound, spent));
            } else if (!holding) {
                held = Held{r, g.sequence, bound};
                holding = true;
            } else {
                std::uint32_t d[2];
                pattern.two_distances_in_one_word({held.sequence, g.sequence}, q, {held.bound, bound}, d, spent);
                take(held.r, d[0]);
                take(r, d[1]);
                holding = false;
            }
        }
        if (holding && !best.cut) {
            take(held.r, pattern.distance(held.sequence, q, held.bound, spent));
        }
    }
    pattern.unload(l.opcodes);
    work = spent;
    return best;
}

}  // namespace

// Pass 1 on the tables in size order. For each free function L of module 1, in that order, the
// result is its best partner (best_partner) among the free functions of module 2.
// No exact pair can arise here: a function left free by pass 0 found no free equal digest then, and
// records only ever leave the free set.
//
// None of the search's bounds helps against functions of one length and one opcode mix that are
// still far apart (the same opcodes in different orders): every pair must then be computed. So the
// pass spends at most `budget` units of work (see kSimilarityBudget) and stops there. The stop falls
// between two candidates; the function being searched is left unpaired, and it and every later
// function are reported as not searched, so up to the stop the pairs are exactly those of a pass
// without a budget.
SimilarityOutcome match_similar(ModuleRecord* module1, ModuleRecord* module2, std::uint64_t budget) {
    sort_by_size(module1);
    sort_by_size(module2);
    const std::uint32_t n1 = module1->function_count;
    FunctionRecord* left = module_functions(module1);
    FunctionRecord* right = module_functions(module2);
    Candidates candidates = group_candidates(right, module2->function_count);

    SimilarityOutcome outcome;
    auto pattern = std::make_unique<OpcodePattern>();
    std::uint32_t i = 0;
    for (; i < n1; ++i) {
        FunctionRecord& l = left[i];
        store_progress(module1, static_cast<std::uint32_t>(std::uint64_t{i} * 100 / n1));
        if (!is_free(l) || l.opcodes == nullptr || l.opcode_count == 0) {
            continue;
        }
        if (outcome.work >= budget) {
            break;
        }
        const Partner partner = best_partner(l, candidates, right, *pattern, budget, outcome.work);
        if (partner.cut) {
            break;
        }
        if (partner.index != kNone) {
            pair_records(module1, l, module2, right[partner.index], kLevenshtein, partner.distance);
        }
    }
    // Only functions the pass would have searched are counted: free ones with an opcode sequence.
    for (; i < n1; ++i) {
        if (is_free(left[i]) && left[i].opcodes != nullptr && left[i].opcode_count != 0) {
            ++outcome.not_searched;
        }
    }
    store_progress(module1, 100);
    return outcome;
}

void finish_matching(ModuleRecord* module1, ModuleRecord* module2) {
    sort_by_code_ptr(module1);
    sort_by_code_ptr(module2);
    for (ModuleRecord* module : {module1, module2}) {
        module->unmatched_count = module->function_count - module->matched_count - module->levenshtein_count;
    }
}

std::uint32_t match_functions(ModuleRecord* module1, ModuleRecord* module2, std::uint64_t similarity_budget) {
    const ModuleGraph graphs[2];
    return match_functions(module1, module2, Pairing::kStandard, graphs, similarity_budget);
}

std::uint32_t match_functions(ModuleRecord* module1, ModuleRecord* module2, Pairing pairing,
                              const ModuleGraph (&graphs)[2], std::uint64_t similarity_budget) {
    if (pairing == Pairing::kExtended) {
        return match_extended(module1, module2, graphs, similarity_budget);
    }
    match_exact(module1, module2);
    const SimilarityOutcome outcome = match_similar(module1, module2, similarity_budget);
    finish_matching(module1, module2);
    return outcome.not_searched;
}

}  // namespace varbek
