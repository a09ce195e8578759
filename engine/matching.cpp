#include "matching.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "discovery.h"

namespace varbek {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxLengthDifference = 126;
constexpr int kWords = 4;  // 255 opcodes fit in four 64-bit words
constexpr int kBins = 32;

bool is_free(const FunctionRecord& record) { return record.partner == nullptr; }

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

std::uint64_t digest_key(const FunctionRecord& record) {
    return (std::uint64_t{record.hash[0]} << 32) | record.hash[1];
}

// The bit-parallel edit distance (Myers, in Hyyro's block form) of one pattern of up to 255
// opcodes against many texts. Eq masks are built once per pattern.
struct Pattern {
    std::uint64_t eq[256][kWords] = {};
    std::uint32_t length = 0;
    int words = 0;
    std::uint64_t last_bit = 0;

    void load(const std::uint8_t* s, std::uint32_t p) {
        length = p;
        words = static_cast<int>((p + 63) / 64);
        last_bit = std::uint64_t{1} << ((p - 1) % 64);
        for (std::uint32_t i = 0; i < p; ++i) {
            eq[s[i]][i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
    void unload(const std::uint8_t* s) {
        for (std::uint32_t i = 0; i < length; ++i) {
            std::memset(eq[s[i]], 0, sizeof eq[s[i]]);
        }
    }

    // Distance to t[0..q), or `bound` as soon as the distance cannot end below it.
    std::uint32_t distance(const std::uint8_t* t, std::uint32_t q, std::uint32_t bound) const {
        std::uint64_t pv[kWords] = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
        std::uint64_t mv[kWords] = {};
        std::int64_t score = length;
        for (std::uint32_t j = 0; j < q; ++j) {
            const std::uint64_t* column = eq[t[j]];
            int carry = 1;  // the top row grows by one per column
            for (int w = 0; w < words; ++w) {
                std::uint64_t e = column[w];
                const std::uint64_t xv = e | mv[w];
                const std::uint64_t negative_in = carry < 0 ? 1 : 0;
                e |= negative_in;
                const std::uint64_t xh = (((e & pv[w]) + pv[w]) ^ pv[w]) | e;
                std::uint64_t ph = mv[w] | ~(xh | pv[w]);
                std::uint64_t mh = pv[w] & xh;
                const std::uint64_t high = w == words - 1 ? last_bit : std::uint64_t{1} << 63;
                const int out = (ph & high) != 0 ? 1 : ((mh & high) != 0 ? -1 : 0);
                ph <<= 1;
                mh <<= 1;
                mh |= negative_in;
                ph |= carry > 0 ? 1 : 0;
                pv[w] = mh | ~(xv | ph);
                mv[w] = ph & xv;
                carry = out;
            }
            score += carry;
            // Each remaining column can lower the bottom-right cell by one at most.
            if (score - static_cast<std::int64_t>(q - 1 - j) >= static_cast<std::int64_t>(bound)) {
                return bound;
            }
        }
        return static_cast<std::uint32_t>(score);
    }
};

using Histogram = std::array<std::uint8_t, kBins>;

Histogram histogram_of(const std::uint8_t* s, std::uint32_t n) {
    Histogram h{};
    for (std::uint32_t i = 0; i < n; ++i) {
        ++h[static_cast<std::size_t>((s[i] ^ (s[i] >> 5)) & (kBins - 1))];
    }
    return h;
}

// Each edit removes at most one surplus opcode on each side, so the larger surplus of binned counts
// is a lower bound of the distance.
std::uint32_t bag_bound(const Histogram& x, const Histogram& y) {
    int more = 0;
    int less = 0;
    for (int i = 0; i < kBins; ++i) {
        const int d = int{x[static_cast<std::size_t>(i)]} - int{y[static_cast<std::size_t>(i)]};
        more += d > 0 ? d : 0;
        less += d < 0 ? -d : 0;
    }
    return static_cast<std::uint32_t>(std::max(more, less));
}

// Records of module 2 with one opcode count and one compared prefix: the distance to them is
// computed once, and the first still free member (in table order) is the candidate.
struct Group {
    const std::uint8_t* sequence;
    std::uint32_t compared;  // min(count, 255)
    Histogram histogram;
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

std::uint32_t compared_length(std::uint32_t count) { return std::min(count, kCompareOpcodes); }

}  // namespace

void store_progress(ModuleRecord* module, std::uint32_t percent) {
    auto* word = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(module) +
                                                  offsetof(ModuleRecord, progress));
    std::atomic_ref<std::uint32_t>(*word).store(percent, std::memory_order_relaxed);
}

std::uint32_t bounded_opcode_distance(const std::uint8_t* s, const std::uint8_t* t, std::uint32_t a,
                                      std::uint32_t b, std::uint32_t bound) {
    const std::uint32_t p = compared_length(a);
    const std::uint32_t q = compared_length(b);
    if (p == 0 || q == 0) {
        return std::min(std::max(p, q), bound);
    }
    static thread_local Pattern pattern;
    pattern.load(s, p);
    const std::uint32_t d = pattern.distance(t, q, bound);
    pattern.unload(s);
    return d;
}

std::uint32_t opcode_distance(const std::uint8_t* s, const std::uint8_t* t, std::uint32_t a, std::uint32_t b) {
    return bounded_opcode_distance(s, t, a, b, kNone);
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

// Pass 1 on the tables in size order. For each free function L of module 1 the result is the free R
// of module 2 with the smallest distance, the first in table order among equals, subject to the
// length filter and the two thresholds. Candidates are visited by opcode count, nearest counts
// first, so that a small best distance is found early and bounds the rest:
//   - only counts that pass the length filter are visited;
//   - a candidate is skipped when the length difference or the binned-opcode bound reaches the
//     least of min(a,255)/2, min(b,255)/2 and the current best (best + 1 for records before the
//     current best in table order, which win ties);
//   - identical compared prefixes of the same count share one distance computation.
// No exact pair can arise here: a function left free by pass 0 found no free equal digest then, and
// records only ever leave the free set.
void match_similar(ModuleRecord* module1, ModuleRecord* module2) {
    sort_by_size(module1);
    sort_by_size(module2);
    const std::uint32_t n1 = module1->function_count;
    const std::uint32_t n2 = module2->function_count;
    FunctionRecord* left = module_functions(module1);
    FunctionRecord* right = module_functions(module2);

    std::vector<Group> groups;
    std::uint32_t largest = 0;
    {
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
                groups.push_back(Group{record.opcodes, q, histogram_of(record.opcodes, q), {}, 0});
                by_content.emplace(h, found);
            }
            groups[found].members.push_back(r);
            largest = std::max(largest, static_cast<std::uint32_t>(record.opcode_count));
        }
    }
    // Active groups per opcode count; a group whose members are all paired is dropped.
    std::vector<std::vector<std::uint32_t>> by_count(std::size_t{largest} + 1);
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        by_count[right[groups[g].members.front()].opcode_count].push_back(g);
    }

    auto pattern = std::make_unique<Pattern>();
    for (std::uint32_t i = 0; i < n1; ++i) {
        FunctionRecord& l = left[i];
        store_progress(module1, static_cast<std::uint32_t>(std::uint64_t{i} * 100 / n1));
        const std::uint32_t a = l.opcode_count;
        if (!is_free(l) || l.opcodes == nullptr || a == 0) {
            continue;
        }
        const std::uint32_t p = compared_length(a);
        const std::uint32_t own_limit = p / 2;
        if (own_limit == 0) {
            continue;
        }
        const std::uint32_t low = std::max({(a + 1) / 2, a > kMaxLengthDifference ? a - kMaxLengthDifference : 1u, 2u});
        const std::uint32_t high = std::min({2 * a, a + kMaxLengthDifference, largest});
        if (low > high) {
            continue;
        }
        const Histogram own_histogram = histogram_of(l.opcodes, p);
        pattern->load(l.opcodes, p);
        std::uint32_t best_distance = kNone;
        std::uint32_t best_index = kNone;
        const std::uint32_t reach = std::max(a - low, high > a ? high - a : 0u);
        for (std::uint32_t step = 0; step <= 2 * reach; ++step) {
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
            if (best_distance != kNone) {
                limit = std::min(limit, best_distance + 1);
            }
            if (length_bound >= limit) {
                continue;
            }
            std::vector<std::uint32_t>& active = by_count[b];
            for (std::size_t k = 0; k < active.size();) {
                Group& g = groups[active[k]];
                while (g.cursor < g.members.size() && !is_free(right[g.members[g.cursor]])) {
                    ++g.cursor;
                }
                if (g.cursor == g.members.size()) {
                    active[k] = active.back();
                    active.pop_back();
                    continue;
                }
                ++k;
                const std::uint32_t r = g.members[g.cursor];
                std::uint32_t bound = std::min(own_limit, q / 2);
                if (best_distance != kNone) {
                    bound = std::min(bound, r < best_index ? best_distance + 1 : best_distance);
                }
                if (length_bound >= bound || bag_bound(own_histogram, g.histogram) >= bound) {
                    continue;
                }
                const std::uint32_t d = pattern->distance(g.sequence, q, bound);
                if (d < bound) {
                    best_distance = d;
                    best_index = r;
                }
            }
        }
        pattern->unload(l.opcodes);
        if (best_index != kNone) {
            pair_records(module1, l, module2, right[best_index], kLevenshtein, best_distance);
        }
    }
    store_progress(module1, 100);
}

void finish_matching(ModuleRecord* module1, ModuleRecord* module2) {
    sort_by_code_ptr(module1);
    sort_by_code_ptr(module2);
    for (ModuleRecord* module : {module1, module2}) {
        module->unmatched_count = module->function_count - module->matched_count - module->levenshtein_count;
    }
}

void match_functions(ModuleRecord* module1, ModuleRecord* module2) {
    match_exact(module1, module2);
    match_similar(module1, module2);
    finish_matching(module1, module2);
}

}  // namespace varbek
