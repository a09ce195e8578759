#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "analysis_support.h"
#include "reference.h"
#include "table_sort.h"

namespace varbek {
namespace {

// The table sort on equal keys: the arrangement is the one the fixed quicksort gives, not a
// stable order.
TEST(TableSort, PutsEqualKeysWhereTheFixedProcedurePutsThem) {
    MappedFile file{};
    test::ModuleBlock module(&file, false);
    const std::uint32_t sizes[] = {5, 5, 5};
    for (std::uint32_t i = 0; i < 3; ++i) {
        module.table()[i].code_ptr = reinterpret_cast<varbek_ptr>(std::uintptr_t{0x1000} + i);
        module.table()[i].file_offset = 0x10 * (i + 1);
        module.table()[i].size = sizes[i];
    }
    module->function_count = 3;
    sort_by_size(module.get());
    EXPECT_EQ(test::value(module.table()[0].file_offset), 0x30u);
    EXPECT_EQ(test::value(module.table()[1].file_offset), 0x20u);
    EXPECT_EQ(test::value(module.table()[2].file_offset), 0x10u);
    sort_by_code_ptr(module.get());
    EXPECT_EQ(test::value(module.table()[0].file_offset), 0x10u);
    EXPECT_EQ(test::value(module.table()[2].file_offset), 0x30u);
}

TEST(TableSort, AgreesWithTheReferenceOnRandomTablesWithManyTies) {
    std::mt19937 engine(7);
    auto random = [&] { return static_cast<std::uint32_t>(engine()); };
    MappedFile file{};
    for (const std::uint32_t count : {2u, 3u, 17u, 100u, 2000u}) {
        for (const std::uint32_t distinct : {1u, 3u, 50u}) {
            test::ModuleBlock fast(&file, false);
            test::ModuleBlock slow(&file, true);
            for (std::uint32_t i = 0; i < count; ++i) {
                FunctionRecord r{};
                r.code_ptr = reinterpret_cast<varbek_ptr>(std::uintptr_t{0x1000} + i);
                r.file_offset = i;
                r.size = random() % distinct;
                // Sizes are compared as signed numbers: 0x80000000 and above sort first.
                if (distinct == 50 && i % 7 == 0) {
                    r.size = 0x80000000u + random() % 3;
                }
                fast.table()[i] = r;
                slow.table()[i] = r;
            }
            fast->function_count = count;
            slow->function_count = count;
            sort_by_size(fast.get());
            reference::sort_by_size(slow.get());
            for (std::uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(test::value(fast.table()[i].file_offset), test::value(slow.table()[i].file_offset))
                    << "count " << count << " distinct " << distinct << " at " << i;
            }
            for (std::uint32_t i = 1; i < count; ++i) {
                ASSERT_LE(static_cast<std::int32_t>(test::value(fast.table()[i - 1].size)),
                          static_cast<std::int32_t>(fast.table()[i].size));
            }
        }
    }
}

// Sizes laid out against the fixed quicksort, after McIlroy's adversary: every value starts as "gas"
// (above every other value, all equal), and the pivot of each of the first `frozen` partitions is
// frozen to the next solid value just before it is compared. Each of those partitions then splits
// off almost nothing, which costs the procedure about n steps per solid value.
std::vector<std::int32_t> sizes_against_the_quicksort(std::uint32_t count, std::uint32_t frozen) {
    constexpr std::int32_t kGas = 0x7FFFFFFF;
    std::vector<std::int32_t> value(count, kGas);
    std::vector<std::uint32_t> at(count);  // which item holds each place
    for (std::uint32_t i = 0; i < count; ++i) {
        at[i] = i;
    }
    std::int32_t next_solid = 1;
    std::vector<std::pair<std::int64_t, std::int64_t>> pending;
    std::int64_t lo = 0;
    std::int64_t hi = std::int64_t{count} - 1;
    // The same procedure as the table sort; only the pivot's value is decided late.
    for (;;) {
        const std::uint32_t pivot_item = at[static_cast<std::size_t>((lo + hi) / 2)];
        if (value[pivot_item] == kGas && next_solid <= static_cast<std::int32_t>(frozen)) {
            value[pivot_item] = next_solid++;
        }
        const std::int32_t pivot = value[pivot_item];
        std::int64_t i = lo;
        std::int64_t j = hi;
        do {
            while (value[at[static_cast<std::size_t>(i)]] < pivot) {
                ++i;
            }
            while (value[at[static_cast<std::size_t>(j)]] > pivot) {
                --j;
            }
            if (i > j) {
                break;
            }
            std::swap(at[static_cast<std::size_t>(i)], at[static_cast<std::size_t>(j)]);
            ++i;
            --j;
        } while (i <= j);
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
    // What is still gas becomes one size above every solid one.
    for (std::int32_t& v : value) {
        v = v == kGas ? next_solid : v;
    }
    return value;
}

// Such a table would take the fixed quicksort about 1,500 full scans of its 100,000 records, far
// past its step budget: it is sorted in the stable order of equal keys instead.
TEST(TableSort, AnOrderCraftedAgainstTheQuicksortGetsTheStableOrder) {
    constexpr std::uint32_t kCount = 100000;
    const std::vector<std::int32_t> sizes = sizes_against_the_quicksort(kCount, 1500);
    MappedFile file{};
    test::ModuleBlock module(&file, false);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        FunctionRecord& r = module.table()[i];
        r.code_ptr = reinterpret_cast<varbek_ptr>(std::uintptr_t{0x1000} + i);
        r.file_offset = i;
        r.size = static_cast<std::uint32_t>(sizes[i]);
    }
    module->function_count = kCount;
    TableSortWork work;
    sort_by_size(module.get(), &work);
    // The quicksort gave up and the stable sort finished: together a few dozen n log2 n steps
    // (log2 100,000 < 17), where running the quicksort to its end would scan 1,500 n items.
    EXPECT_GT(work.stable_comparisons, 0u) << "the quicksort ran to its end";
    EXPECT_LE(work.partition_steps + work.stable_comparisons, std::uint64_t{40} * kCount * 17);
    for (std::uint32_t i = 1; i < kCount; ++i) {
        const FunctionRecord& a = module.table()[i - 1];
        const FunctionRecord& b = module.table()[i];
        ASSERT_TRUE(a.size < b.size || (a.size == b.size && a.file_offset < b.file_offset)) << "at " << i;
    }
}

}  // namespace
}  // namespace varbek
