#include "table_sort.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace varbek {

namespace {

// Partition scans of the fixed quicksort per item and level of an even split (see quicksort_budget).
constexpr std::uint64_t kQuicksortStepsPerItemAndLevel = 32;

struct SortItem {
    std::int32_t key;
    std::uint32_t index;
};

// The fixed quicksort on (key, index) pairs: the procedure looks only at keys, so the arrangement is
// the one moving whole records would give. It gives up, returning false with the items in no
// particular order, once its scans and swaps pass `budget` steps.
bool quicksort_items(std::vector<SortItem>& items, std::uint64_t budget, TableSortWork& work) {
    std::vector<std::pair<std::int64_t, std::int64_t>> pending;
    std::int64_t lo = 0;
    std::int64_t hi = static_cast<std::int64_t>(items.size()) - 1;
    std::uint64_t steps = 0;
    for (;;) {
        const std::int32_t pivot = items[static_cast<std::size_t>((lo + hi) / 2)].key;
        std::int64_t i = lo;
        std::int64_t j = hi;
        const std::int64_t first = lo;
        do {
            while (items[static_cast<std::size_t>(i)].key < pivot) {
                ++i;
            }
            while (items[static_cast<std::size_t>(j)].key > pivot) {
                --j;
            }
            if (i > j) {
                break;
            }
            std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
            ++i;
            --j;
        } while (i <= j);
        // A partition scans its whole range once, whatever it swaps.
        steps += static_cast<std::uint64_t>(hi - first + 1);
        work.partition_steps = steps;
        if (steps > budget) {
            return false;
        }
        if (i <= hi) {
            pending.emplace_back(i, hi);
        }
        hi = j;
        if (j > lo) {
            continue;
        }
        if (pending.empty()) {
            break;
        }
        lo = pending.back().first;
        hi = pending.back().second;
        pending.pop_back();
    }
    return true;
}

// Steps the fixed quicksort may take on `count` items: 32 n log2 n.
std::uint64_t quicksort_budget(std::uint32_t count) {
    std::uint64_t log2 = 1;
    while ((std::uint64_t{1} << log2) < count) {
        ++log2;
    }
    return kQuicksortStepsPerItemAndLevel * count * log2;
}

// The items in ascending order of their signed keys: four stable passes of one byte each, so the
// time is linear whatever the order.
std::vector<SortItem> radix_sorted(const std::vector<SortItem>& items) {
    std::vector<SortItem> from = items;
    std::vector<SortItem> to(items.size());
    for (int shift = 0; shift < 32; shift += 8) {
        std::size_t starts[257] = {};
        // The sign bit flipped, so that negative keys come first.
        const auto digit = [shift](const SortItem& item) {
            return ((static_cast<std::uint32_t>(item.key) ^ 0x80000000u) >> shift) & 0xFF;
        };
        for (const SortItem& item : from) {
            ++starts[digit(item) + 1];
        }
        for (int d = 0; d < 256; ++d) {
            starts[d + 1] += starts[d];
        }
        for (const SortItem& item : from) {
            to[starts[digit(item)]++] = item;
        }
        from.swap(to);
    }
    return from;
}

// Sorts the items, then moves each record once, in place. With unique keys every sort gives the
// same arrangement, so for keys that are usually unique (`mostly_unique`) a sort that cannot be
// driven into quadratic time is tried first: the table's order comes from the file, and a crafted
// order could otherwise make the fixed quicksort take n^2 steps. Equal keys get the fixed
// procedure, whose arrangement of them decides later results.
template <typename KeyOf>
void table_sort(ModuleRecord* module, KeyOf key_of, bool mostly_unique, TableSortWork& work) {
    const std::uint32_t count = module->function_count;
    if (count < 2) {
        return;
    }
    FunctionRecord* table = module_functions(module);
    std::vector<SortItem> items(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        items[i] = SortItem{key_of(table[i]), i};
    }
    // Ascending keys with no two equal are left in place by the fixed procedure too.
    bool sorted = std::adjacent_find(items.begin(), items.end(), [](const SortItem& a, const SortItem& b) {
                      return a.key >= b.key;
                  }) == items.end();
    if (!sorted && mostly_unique) {
        std::vector<SortItem> by_key = radix_sorted(items);
        const auto equal = [](const SortItem& a, const SortItem& b) { return a.key == b.key; };
        if (std::adjacent_find(by_key.begin(), by_key.end(), equal) == by_key.end()) {
            items.swap(by_key);
            sorted = true;
        }
    }
    if (!sorted) {
        const std::vector<SortItem> original = items;
        if (!quicksort_items(items, quicksort_budget(count), work)) {
            // Only an order crafted against this quicksort gets here (real tables take a few
            // n log n steps): it gets the stable order of equal keys instead of the quicksort's, so
            // that no table makes the sort quadratic.
            items = original;
            std::stable_sort(items.begin(), items.end(), [&work](const SortItem& a, const SortItem& b) {
                ++work.stable_comparisons;
                return a.key < b.key;
            });
        }
    }
    // Position i takes the record that was at items[i].index: follow each cycle of that
    // permutation with one spare record, marking places as they are filled.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (items[i].index == i) {
            continue;
        }
        FunctionRecord spare;
        std::memcpy(&spare, &table[i], sizeof(FunctionRecord));
        std::uint32_t place = i;
        for (;;) {
            const std::uint32_t from = items[place].index;
            items[place].index = place;
            if (from == i) {
                std::memcpy(&table[place], &spare, sizeof(FunctionRecord));
                break;
            }
            std::memcpy(&table[place], &table[from], sizeof(FunctionRecord));
            place = from;
        }
    }
}

}  // namespace

void sort_by_code_ptr(ModuleRecord* module) {
    TableSortWork work;
    // The key is the file offset: the same order as code_ptr within one view, in every build.
    table_sort(module, [](const FunctionRecord& r) { return static_cast<std::int32_t>(r.file_offset); }, true, work);
}

void sort_by_size(ModuleRecord* module, TableSortWork* work) {
    TableSortWork unused;
    table_sort(module, [](const FunctionRecord& r) { return static_cast<std::int32_t>(r.size); }, false,
               work != nullptr ? *work : unused);
}

}  // namespace varbek
