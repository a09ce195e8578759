// The extended pairing. Functions of equal fingerprint are told apart by what differs between them
// (operand bytes with addresses masked, then the pairs among their callers and callees) before
// address order decides; after the similarity pass, functions still free are paired along the call
// graph when their opcode sequences are close enough.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <unordered_map>
#include <vector>

#include "disasm.h"
#include "extent.h"
#include "matching.h"
#include "side_by_side.h"
#include "table_sort.h"

namespace varbek {

namespace {

// Groups of equal fingerprints are resolved through the call graph up to this many members a side;
// larger ones (thunks, empty functions) are left to address order.
constexpr std::size_t kMostCallResolved = 64;

// A function paired along the call graph must keep at least this share of its compared opcodes:
// distance <= (1 - kPropagationFloor) * the longer compared length, in percent.
constexpr std::uint32_t kPropagationFloorPercent = 40;

// Pairs of twins are settled by their operands in runs of at most this many.
constexpr std::size_t kMostTwins = 4;

// Propagation looks through paired neighbours with at most this many callers (or callees) each.
constexpr std::uint32_t kMostFanOut = 64;

// The passes of the extended pairing count their work in the similarity pass's units (matching.h:
// alignment cells, candidates, neighbours looked at and the distances' columns) against a budget of
// their own as large as the similarity pass's, so that a pair of modules built to make them slow
// stops them as it stops that pass; the pairs made until then stay. The largest real pair measured
// (two releases of a 33 MB MSVC-built module) uses about 8 % of it.
struct WorkBudget {
    std::uint64_t left;
    // Takes `units` when that many are left; once one request is refused, every later one is.
    bool spend(std::uint64_t units) {
        if (units > left) {
            left = 0;
            return false;
        }
        left -= units;
        return true;
    }
};

// Each round of propagation starts from the pairs of the one before; a few rounds reach what
// chains of changed functions allow.
constexpr int kPropagationRounds = 4;

// Operand values that fall inside the image, absolutely or (64-bit code, after a ModRM byte of the
// RIP-relative form) relative to the instruction, are addresses that move between builds; smaller
// relative values are taken as constants. A value after any other byte (a structure offset of
// [rcx+110h], an immediate) is a constant, wherever it would point from the instruction.
constexpr std::int64_t kSmallestRelative = 0x100;
// How many bytes at a referenced data address stand for it.
constexpr std::uint32_t kContentBytes = 16;

// The call graph of one module over its table in code_ptr order: callees and callers of each
// function as table indices (compressed rows).
struct CallGraph {
    std::vector<std::uint32_t> callee_begin;
    std::vector<std::uint32_t> callees;
    std::vector<std::uint32_t> caller_begin;
    std::vector<std::uint32_t> callers;
    // Tail calls as (jumper, target) and as (target, jumper), each list sorted. Only the rule for
    // groups of equal fingerprints reads them: wrappers that differ in nothing but the function they
    // jump to, and cold parts, which only their function jumps to. The place rules do not follow
    // them: a dispatcher that jumps to one of two twins would follow the twins' pairs, right or wrong.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tail_callees;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tail_callers;
    std::vector<bool> tail_linked;  // whether a function is in either list; most are in neither
};

// The end of record i's extent: its size, else up to the next record (one byte for the last).
std::uint64_t extent_end(const FunctionRecord* table, std::uint32_t n, std::uint32_t i) {
    return table[i].size != 0 ? std::uint64_t{table[i].file_offset} + table[i].size
           : i + 1 < n        ? std::uint64_t{table[i + 1].file_offset}
                              : std::uint64_t{table[i].file_offset} + 1;
}

// The records of a table in file offset order, found by their start: a lookup searches only the
// few that start in the same 4 KiB page of the file.
class StartsByPage {
public:
    StartsByPage() = default;
    StartsByPage(const FunctionRecord* table, std::uint32_t n) : table_(table) {
        const std::size_t pages = n == 0 ? 0 : (std::size_t{table[n - 1].file_offset} >> kPageBits) + 1;
        // page_begin_[p]: the first record that starts at or after page p.
        page_begin_.assign(pages + 1, n);
        for (std::uint32_t k = n; k-- > 0;) {
            page_begin_[table[k].file_offset >> kPageBits] = k;
        }
        for (std::size_t p = pages; p-- > 0;) {
            page_begin_[p] = std::min(page_begin_[p], page_begin_[p + 1]);
        }
    }

    // The index of the record that starts at `offset`, else kNone.
    std::uint32_t find(std::uint32_t offset) const {
        const std::size_t page = offset >> kPageBits;
        if (page + 1 >= page_begin_.size()) {
            return kNone;
        }
        const FunctionRecord* first = table_ + page_begin_[page];
        const FunctionRecord* last = table_ + page_begin_[page + 1];
        const FunctionRecord* it = std::lower_bound(first, last, offset, [](const FunctionRecord& r, std::uint32_t x) {
            return r.file_offset < x;
        });
        return it != last && it->file_offset == offset ? static_cast<std::uint32_t>(it - table_) : kNone;
    }

private:
    static constexpr unsigned kPageBits = 12;
    const FunctionRecord* table_ = nullptr;
    std::vector<std::uint32_t> page_begin_;
};

// The edges between functions of `sites` (calls or jumps in ascending site order) as table indices
// (caller, callee): grouped by caller, each caller's callees in order and each once. `starts` holds
// the records' file offsets, which the callers' walk reads; `by_start` finds the callees.
std::vector<std::pair<std::uint32_t, std::uint32_t>> edges_of(const FunctionRecord* table, std::uint32_t n,
                                                               const std::vector<std::uint32_t>& starts,
                                                               const StartsByPage& by_start,
                                                               const std::vector<CallEdge>& sites) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    edges.reserve(sites.size());
    // The sites ascend, so their callers do too: one walk along the table finds them. A caller is
    // the last record starting at or before the site, when its extent holds the site.
    std::uint32_t at = 0;
    for (const CallEdge& call : sites) {
        while (at < n && starts[at] <= call.site) {
            ++at;
        }
        const std::uint32_t caller = at != 0 && call.site < extent_end(table, n, at - 1) ? at - 1 : kNone;
        const std::uint32_t callee = by_start.find(call.target);
        if (caller != kNone && callee != kNone && caller != callee) {
            edges.emplace_back(caller, callee);
        }
    }
    std::size_t kept = 0;
    for (std::size_t run = 0; run < edges.size();) {
        std::size_t end = run + 1;
        while (end < edges.size() && edges[end].first == edges[run].first) {
            ++end;
        }
        std::sort(edges.begin() + static_cast<std::ptrdiff_t>(run), edges.begin() + static_cast<std::ptrdiff_t>(end));
        for (std::size_t k = run; k < end; ++k) {
            if (k == run || edges[k] != edges[k - 1]) {
                edges[kept++] = edges[k];
            }
        }
        run = end;
    }
    edges.resize(kept);
    return edges;
}

CallGraph build_graph(const ModuleRecord* module, const ModuleGraph& source, const StartsByPage& by_start) {
    const FunctionRecord* table = module_functions(module);
    const std::uint32_t n = module->function_count;
    std::vector<std::uint32_t> starts(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        starts[i] = table[i].file_offset;
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> edges = edges_of(table, n, starts, by_start, source.calls);
    CallGraph graph;
    const auto rows = [n](const auto& list, auto key, auto value, std::vector<std::uint32_t>& begin,
                          std::vector<std::uint32_t>& out) {
        begin.assign(std::size_t{n} + 1, 0);
        for (const auto& e : list) {
            ++begin[key(e) + 1];
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            begin[i + 1] += begin[i];
        }
        out.resize(list.size());
        std::vector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
        for (const auto& e : list) {
            out[fill[key(e)]++] = value(e);
        }
    };
    rows(edges, [](const auto& e) { return e.first; }, [](const auto& e) { return e.second; }, graph.callee_begin,
         graph.callees);
    rows(edges, [](const auto& e) { return e.second; }, [](const auto& e) { return e.first; }, graph.caller_begin,
         graph.callers);
    graph.tail_callees = edges_of(table, n, starts, by_start, source.tail_calls);
    graph.tail_callers.reserve(graph.tail_callees.size());
    for (const auto& [jumper, target] : graph.tail_callees) {
        graph.tail_callers.emplace_back(target, jumper);
    }
    std::sort(graph.tail_callers.begin(), graph.tail_callers.end());
    graph.tail_linked.assign(n, false);
    for (const auto& [jumper, target] : graph.tail_callees) {
        graph.tail_linked[jumper] = true;
        graph.tail_linked[target] = true;
    }
    return graph;
}

// What an address stands for: for an import slot, what it imports; else a digest of the first bytes
// at `rva` when it lies in a data section of the file (not code, whose bytes hold moving addresses
// themselves); else 0.
std::uint64_t referenced_content(const MappedFile& file, const ModuleGraph& graph, std::uint32_t rva) {
    if (const std::uint64_t import = graph.import_at(rva); import != 0) {
        return import;
    }
    const std::uint32_t offset = graph.data_offset(rva);
    if (offset == kNone || offset >= file.file_size) {
        return 0;
    }
    const std::uint32_t length = std::min<std::uint32_t>(kContentBytes, file.file_size - offset);
    std::uint64_t h = 0x84222325cbf29ce4ull;
    for (std::uint32_t i = 0; i < length; ++i) {
        h = (h ^ file.view[offset + i]) * 0x100000001b3ull;
    }
    return h;
}

// An instruction's bytes, zero-filled to 16, as two words in the order of the bytes (low first).
struct MaskedBytes {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    // The `length` bytes at `bytes`, of which `available` can be read.
    static MaskedBytes of(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t available) {
        static_assert(kMaxInstructionLength < 16);
        static_assert(std::endian::native == std::endian::little, "bytes are placed in words low first");
        MaskedBytes m;
        if (available >= 16) {
            std::memcpy(&m.low, bytes, 8);
            std::memcpy(&m.high, bytes + 8, 8);
            const auto first = [](std::uint32_t count) {
                return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
            };
            m.low &= first(length);
            m.high &= length > 8 ? first(length - 8) : 0;
        } else {
            std::uint8_t padded[16] = {};
            std::memcpy(padded, bytes, std::min<std::uint32_t>(length, 16));
            std::memcpy(&m.low, padded, 8);
            std::memcpy(&m.high, padded + 8, 8);
        }
        return m;
    }

    // Zeroes bytes [from, from + count).
    void clear(std::uint32_t from, std::uint32_t count) {
        for (std::uint32_t b = from; b < from + count && b < 16; ++b) {
            (b < 8 ? low : high) &= ~(std::uint64_t{0xFF} << (8 * (b % 8)));
        }
    }
};

// Walks the function's instructions (as many as its opcode sequence holds, within the extent and
// the file; bytes that are no instruction end the walk) and gives `visit` each one's bytes with the
// displacements of relative branches and every operand value that is an address inside the image
// zeroed, its length, each such address (an RVA), and the file offset a relative branch goes to
// (else 0).
template <typename Visit>
void for_each_masked_instruction(const FunctionRecord& record, const MappedFile& file, const ModuleGraph& graph,
                                 Visit&& visit) {
    const DisasmFn decode = bound_disassembler();
    if (decode == nullptr) {
        return;
    }
    const auto base = static_cast<std::uint32_t>(graph.image_base);
    std::uint64_t referenced[kMaxInstructionLength / 4 + 1];
    // One decoded instruction at file offset `offset`.
    const auto take = [&](std::uint32_t offset, std::uint32_t length, const DisasmInstruction& instruction) {
        const std::uint8_t* bytes = file.view + offset;
        MaskedBytes masked = MaskedBytes::of(bytes, length, file.file_size - offset);
        std::size_t addresses = 0;
        std::uint64_t branch = 0;
        if (instruction.BranchType != kNoBranch && instruction.AddrValue != 0) {
            branch = instruction.AddrValue;
            // A relative branch ends with its displacement: 1 byte for the short forms, else 4.
            const std::uint32_t width = std::min(length == 2 ? 1u : 4u, length - 1);
            masked.clear(length - width, width);
        } else {
            const std::uint32_t rva = record.rva + (offset - record.file_offset);
            for (std::uint32_t i = 1; i + 4 <= length; ++i) {
                std::uint32_t value = 0;
                std::memcpy(&value, bytes + i, 4);
                const auto relative = static_cast<std::int64_t>(static_cast<std::int32_t>(value));
                const std::int64_t target = std::int64_t{rva} + length + relative;
                const bool absolute = value - base < graph.image_size;
                const bool relative_in_image = graph.archi == kArchi64 && rip_relative_modrm(bytes[i - 1]) &&
                                               (relative >= kSmallestRelative || relative <= -kSmallestRelative) &&
                                               target >= 0 && target < std::int64_t{graph.image_size};
                if (absolute || relative_in_image) {
                    masked.clear(i, 4);
                    referenced[addresses++] = absolute ? value - base : static_cast<std::uint32_t>(target);
                    i += 3;
                }
            }
        }
        visit(masked, length, referenced, addresses, branch);
    };
    const std::uint32_t end = std::min(record.file_offset + record.size, file.file_size);
    std::uint32_t left = record.opcode_count;
    if (decode == &Disasm) {
        // The built-in decoder sweeps in batches, with the same results as one call per instruction.
        SweepInstruction batch[64];
        std::uint64_t offset = record.file_offset;
        bool stopped = false;
        while (left > 0 && offset < end && !stopped) {
            auto at = static_cast<std::uint32_t>(offset);
            const std::size_t count = sweep_instructions(graph.archi, file.view, file.file_size, &offset, end, batch,
                                                         std::min<std::size_t>(std::size(batch), left), &stopped);
            for (std::size_t k = 0; k < count; ++k) {
                if (batch[k].result <= 0) {
                    return;
                }
                take(at, static_cast<std::uint32_t>(batch[k].result), batch[k].instruction);
                at += static_cast<std::uint32_t>(batch[k].result);
            }
            if (count == 0) {
                break;
            }
            left -= static_cast<std::uint32_t>(count);
        }
        return;
    }
    DISASM disasm{};
    disasm.Options = kNoText;
    disasm.Archi = graph.archi;
    for (std::uint32_t offset = record.file_offset; left > 0 && offset < end; --left) {
        disasm.EIP = reinterpret_cast<std::uintptr_t>(file.view + offset);
        disasm.VirtualAddr = offset;
        disasm.SecurityBlock = file.file_size - offset;
        const int result = decode(&disasm);
        if (result <= 0) {
            break;
        }
        take(offset, static_cast<std::uint32_t>(result), disasm.Instruction);
        offset += static_cast<std::uint32_t>(result);
    }
}

// `h` with one masked instruction mixed in: its bytes, zero-filled to 16, and its length.
std::uint64_t mix_masked(std::uint64_t h, const MaskedBytes& masked, std::uint32_t length) {
    const auto mix = [](std::uint64_t x, std::uint64_t v) {
        x = (x ^ v) * 0x9E3779B97F4A7C15ull;
        return x ^ (x >> 29);
    };
    return mix(mix(mix(h, masked.low), masked.high), length);
}

// A digest of the function's masked instructions, where each address stands for what it points
// at: the same text or constant is found again in the other build, wherever it moved to.
std::uint64_t operand_key(const FunctionRecord& record, const MappedFile& file, const ModuleGraph& graph) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for_each_masked_instruction(record, file, graph,
                                [&](const MaskedBytes& masked, std::uint32_t length, const std::uint64_t* referenced,
                                    std::size_t addresses, std::uint64_t) {
                                    for (std::size_t k = 0; k < addresses; ++k) {
                                        h = (h ^ referenced_content(file, graph, static_cast<std::uint32_t>(referenced[k]))) *
                                            0x100000001b3ull;
                                    }
                                    h = mix_masked(h, masked, length);
                                });
    return h;
}

struct Side {
    ModuleRecord* module;
    FunctionRecord* table;
    std::uint32_t n;
    const MappedFile* file;
    const ModuleGraph* source;
    // The records by their start: the table keeps its file offset order outside the similarity pass.
    StartsByPage by_start;
    CallGraph graph;
    // The partner of each record as an index of the other side's table, kNone while free; kept in
    // step with the records by pair_with_basis and read_partners.
    std::vector<std::uint32_t> partner;
    // The operand key of each record that was one of several of its fingerprint, else 0.
    std::vector<std::uint64_t> operands;
};

// Fills both sides' partner indices from the records (after a pass that pairs by itself): a
// record's partner is the code pointer of a record of the other side, found by its start.
void read_partners(Side& one, Side& two) {
    for (auto [from, to] : {std::pair{&one, &two}, std::pair{&two, &one}}) {
        from->partner.assign(from->n, kNone);
        const varbek_ptr view = to->file->view;
        for (std::uint32_t i = 0; i < from->n; ++i) {
            const varbek_ptr partner = from->table[i].partner;
            if (partner != nullptr && partner >= view && partner < view + to->file->file_size) {
                from->partner[i] = to->by_start.find(static_cast<std::uint32_t>(partner - view));
            }
        }
    }
}

void pair_with_basis(Side& one, std::uint32_t i, Side& two, std::uint32_t j, MatchKind kind, std::uint32_t distance,
                     PairingBasis basis) {
    pair_records(one.module, one.table[i], two.module, two.table[j], kind, distance);
    one.table[i].reserved2 = basis;
    two.table[j].reserved2 = basis;
    one.partner[i] = j;
    two.partner[j] = i;
}

// One digest per masked instruction of function i of `side`, sorted. Addresses count as
// equal whatever they point at (a table of pointers holds other addresses in every build); a
// branch to the start of another paired function counts by the pair, side two's index of it, so
// that keys of both sides compare.
std::vector<std::uint64_t> instruction_keys(const Side& side, bool is_one, std::uint32_t i) {
    const FunctionRecord& record = side.table[i];
    std::vector<std::uint64_t> keys;
    keys.reserve(record.opcode_count);
    for_each_masked_instruction(
        record, *side.file, *side.source,
        [&](const MaskedBytes& masked, std::uint32_t length, const std::uint64_t*, std::size_t, std::uint64_t branch) {
            std::uint64_t h = mix_masked(0xcbf29ce484222325ull, masked, length);
            if (branch != 0 && branch < side.file->file_size) {
                const std::uint32_t target = side.by_start.find(static_cast<std::uint32_t>(branch));
                const std::uint32_t pair = target == kNone || target == i ? kNone : is_one ? side.partner[target] : target;
                if (pair != kNone) {
                    h = (h ^ (std::uint64_t{pair} + 1)) * 0x100000001b3ull;
                }
            }
            keys.push_back((h ^ length) * 0x100000001b3ull);
        });
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool starts_with_thunk(const FunctionRecord& r, const MappedFile& file, std::uint32_t archi) {
    return r.file_offset < file.file_size &&
           is_import_thunk(file.view + r.file_offset, file.file_size - r.file_offset, archi);
}

bool free_with_opcodes(const FunctionRecord& r) { return r.partner == nullptr && r.opcode_count != 0; }

// What the thunk at the start of `r` imports (its digest), else 0: no thunk, or one that jumps
// through a slot that is no import's.
std::uint64_t imported_by(const FunctionRecord& r, const MappedFile& file, const ModuleGraph& graph) {
    if (!starts_with_thunk(r, file, graph.archi)) {
        return 0;
    }
    std::uint64_t import = 0;
    bool first = true;
    for_each_masked_instruction(r, file, graph,
                                [&](const MaskedBytes&, std::uint32_t, const std::uint64_t* referenced,
                                    std::size_t addresses, std::uint64_t) {
                                    if (first && addresses == 1) {
                                        import = graph.import_at(static_cast<std::uint32_t>(referenced[0]));
                                    }
                                    first = false;
                                });
    return import;
}

// Thunks are what they import: two that import different functions (imported_by) are never one
// function.
bool different_imports(std::uint64_t left, std::uint64_t right) { return left != 0 && right != 0 && left != right; }

bool different_imports(const Side& one, std::uint32_t i, const Side& two, std::uint32_t j) {
    const std::uint64_t left = imported_by(one.table[i], *one.file, *one.source);
    return left != 0 && different_imports(left, imported_by(two.table[j], *two.file, *two.source));
}

// Calls `visit` with each caller and callee of function i, tail calls both ways included.
template <typename Visit>
void for_each_neighbour(const CallGraph& g, std::uint32_t i, Visit&& visit) {
    for (std::uint32_t k = g.callee_begin[i]; k < g.callee_begin[i + 1]; ++k) {
        visit(g.callees[k]);
    }
    for (std::uint32_t k = g.caller_begin[i]; k < g.caller_begin[i + 1]; ++k) {
        visit(g.callers[k]);
    }
    if (!g.tail_linked[i]) {
        return;
    }
    for (const auto* tails : {&g.tail_callees, &g.tail_callers}) {
        for (auto it = std::lower_bound(tails->begin(), tails->end(), std::pair{i, std::uint32_t{0}});
             it != tails->end() && it->first == i; ++it) {
            visit(it->second);
        }
    }
}

// The partners (as indices of side two) of the paired neighbours of function i of side one, sorted,
// each once.
void paired_neighbours(const Side& one, std::uint32_t i, std::vector<std::uint32_t>& out) {
    out.clear();
    for_each_neighbour(one.graph, i, [&](std::uint32_t k) {
        if (one.partner[k] != kNone) {
            out.push_back(one.partner[k]);
        }
    });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// What the paired neighbours of a function of side one (`mapped`, as paired_neighbours gives them)
// and of function j of side two say about the two being one function: a neighbour of j in
// `mapped` agrees; every other paired neighbour of either disagrees.
struct Votes {
    std::size_t agree = 0;
    std::size_t left = 0;   // paired neighbours of the function of side one
    std::size_t right = 0;  // paired neighbours of j
    // Both have some, and none agrees.
    bool contradict() const { return left != 0 && right != 0 && agree == 0; }
    // More disagree than agree.
    bool outvote() const { return agree < (left - agree) + (right - agree); }
};

Votes votes(const std::vector<std::uint32_t>& mapped, const Side& two, std::uint32_t j, std::vector<std::uint32_t>& seen) {
    seen.clear();
    for_each_neighbour(two.graph, j, [&](std::uint32_t k) {
        if (two.partner[k] != kNone) {
            seen.push_back(k);
        }
    });
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    Votes v;
    v.left = mapped.size();
    v.right = seen.size();
    for (const std::uint32_t k : seen) {
        v.agree += std::binary_search(mapped.begin(), mapped.end(), k) ? 1 : 0;
    }
    return v;
}

// A group of one fingerprint: its free members on each side, in address order.
struct FingerprintGroup {
    std::vector<std::uint32_t> left;
    std::vector<std::uint32_t> right;
};

struct DigestHash {
    std::size_t operator()(const std::array<std::uint32_t, 4>& d) const {
        const std::uint64_t h = (std::uint64_t{d[0]} << 32 | d[1]) ^ (std::uint64_t{d[2]} * 0x9E3779B97F4A7C15ull) ^ d[3];
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

std::array<std::uint32_t, 4> digest_of(const FunctionRecord& r) { return {r.hash[0], r.hash[1], r.hash[2], r.hash[3]}; }

std::vector<FingerprintGroup> fingerprint_groups(const Side& one, const Side& two) {
    std::unordered_map<std::array<std::uint32_t, 4>, std::uint32_t, DigestHash> by_digest;
    by_digest.reserve(one.n);
    std::vector<FingerprintGroup> groups;
    for (int side = 0; side < 2; ++side) {
        const Side& s = side == 0 ? one : two;
        for (std::uint32_t i = 0; i < s.n; ++i) {
            if (!free_with_opcodes(s.table[i])) {
                continue;
            }
            const auto [it, added] = by_digest.try_emplace(digest_of(s.table[i]), static_cast<std::uint32_t>(groups.size()));
            if (added) {
                if (side == 1) {
                    by_digest.erase(it);
                    continue;
                }
                groups.emplace_back();
            }
            (side == 0 ? groups[it->second].left : groups[it->second].right).push_back(i);
        }
    }
    std::erase_if(groups, [](const FingerprintGroup& g) { return g.right.empty(); });
    return groups;
}

// Pairs the members of `left` and `right` whose key is unique on both sides.
template <typename Key>
void pair_unique_keys(Side& one, const std::vector<std::uint32_t>& left, Side& two,
                      const std::vector<std::uint32_t>& right, const std::vector<Key>& left_keys,
                      const std::vector<Key>& right_keys, PairingBasis basis) {
    struct Seen {
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        std::uint32_t right_at = 0;  // the last right member with the key
    };
    std::unordered_map<Key, Seen> seen;
    seen.reserve(left_keys.size() + right_keys.size());
    for (const Key& k : left_keys) {
        ++seen[k].left;
    }
    for (std::size_t b = 0; b < right_keys.size(); ++b) {
        Seen& s = seen[right_keys[b]];
        ++s.right;
        s.right_at = static_cast<std::uint32_t>(b);
    }
    for (std::size_t a = 0; a < left.size(); ++a) {
        const Seen& s = seen.find(left_keys[a])->second;
        if (s.left == 1 && s.right == 1 && free_with_opcodes(one.table[left[a]]) &&
            free_with_opcodes(two.table[right[s.right_at]])) {
            pair_with_basis(one, left[a], two, right[s.right_at], kMatched, 0, basis);
        }
    }
}

// Within one group: each free left member whose paired neighbours point at exactly one best free
// right member, which in turn points back at it, is paired with it. The left members it pairs are
// added to `paired`.
bool pair_by_calls(Side& one, Side& two, const FingerprintGroup& group, const std::vector<std::uint64_t>& left_keys,
                   const std::vector<std::uint64_t>& right_keys, WorkBudget& work, std::vector<std::uint32_t>& paired) {
    bool progress = false;
    std::vector<std::uint32_t> mapped;
    const std::size_t nl = group.left.size();
    if (!work.spend(std::uint64_t{nl} * group.right.size())) {
        return false;
    }
    const std::size_t nr = group.right.size();
    // The neighbours of each free right member, gathered once, when a left member has paired ones:
    // right[b]'s are neighbours[begin[b]..begin[b + 1]).
    std::vector<std::uint32_t> neighbours;
    std::vector<std::uint32_t> begin;
    std::vector<std::uint64_t> right_imports;
    std::vector<std::uint32_t> score(nl * nr, 0);
    for (std::size_t a = 0; a < nl; ++a) {
        if (!free_with_opcodes(one.table[group.left[a]])) {
            continue;
        }
        paired_neighbours(one, group.left[a], mapped);
        if (mapped.empty()) {
            continue;
        }
        if (begin.empty()) {
            begin.assign(nr + 1, 0);
            right_imports.assign(nr, 0);
            for (std::size_t b = 0; b < nr; ++b) {
                if (free_with_opcodes(two.table[group.right[b]])) {
                    for_each_neighbour(two.graph, group.right[b], [&](std::uint32_t k) { neighbours.push_back(k); });
                    right_imports[b] = imported_by(two.table[group.right[b]], *two.file, *two.source);
                }
                begin[b + 1] = static_cast<std::uint32_t>(neighbours.size());
            }
        }
        const std::uint64_t left_import = imported_by(one.table[group.left[a]], *one.file, *one.source);
        for (std::size_t b = 0; b < nr; ++b) {
            if (free_with_opcodes(two.table[group.right[b]]) && !different_imports(left_import, right_imports[b])) {
                std::uint32_t shared = 0;
                for (std::uint32_t k = begin[b]; k < begin[b + 1]; ++k) {
                    shared += std::binary_search(mapped.begin(), mapped.end(), neighbours[k]) ? 1u : 0u;
                }
                // Equal operands count for more than any number of shared neighbours.
                score[a * nr + b] = shared * 2 + (left_keys[a] == right_keys[b] ? 1u : 0u);
            }
        }
    }
    const auto best_of = [&](std::size_t count, auto at) {
        std::uint32_t best = 0;
        std::size_t which = kNone;
        bool tie = false;
        for (std::size_t k = 0; k < count; ++k) {
            if (at(k) > best) {
                best = at(k);
                which = k;
                tie = false;
            } else if (at(k) == best && best != 0) {
                tie = true;
            }
        }
        return best >= 2 && !tie ? which : std::size_t{kNone};
    };
    for (std::size_t a = 0; a < nl; ++a) {
        const std::size_t b = best_of(nr, [&](std::size_t k) { return score[a * nr + k]; });
        if (b == kNone || best_of(nl, [&](std::size_t k) { return score[k * nr + b]; }) != a) {
            continue;
        }
        if (free_with_opcodes(one.table[group.left[a]]) && free_with_opcodes(two.table[group.right[b]])) {
            pair_with_basis(one, group.left[a], two, group.right[b], kMatched, 0, kBasisCalls);
            paired.push_back(group.left[a]);
            progress = true;
        }
    }
    return progress;
}

// The pairs as they stand that keep their order in both modules: the longest chain of paired
// functions of side one, in address order, whose partners ascend too. A function that moved is no
// landmark for its neighbours. Returns side one's indices of the chain.
std::vector<std::uint32_t> ordered_pairs(const Side& one) {
    std::vector<std::uint32_t> tails;  // tails[k]: the chain of length k + 1 ending at the lowest partner
    std::vector<std::uint32_t> ends;   // ends[k]: that partner, ascending
    std::vector<std::uint32_t> before(one.n, kNone);
    for (std::uint32_t i = 0; i < one.n; ++i) {
        const std::uint32_t j = one.partner[i];
        if (j == kNone) {
            continue;
        }
        // Most pairs keep their order: the longest chain so far grows.
        const auto at = !ends.empty() && ends.back() < j ? ends.end() : std::lower_bound(ends.begin(), ends.end(), j);
        const auto k = static_cast<std::size_t>(at - ends.begin());
        before[i] = k == 0 ? kNone : tails[k - 1];
        if (k == tails.size()) {
            tails.push_back(i);
            ends.push_back(j);
        } else {
            tails[k] = i;
            ends[k] = j;
        }
    }
    std::vector<std::uint32_t> chain(tails.size());
    for (std::uint32_t k = tails.empty() ? kNone : tails.back(), m = static_cast<std::uint32_t>(tails.size()); k != kNone;
         k = before[k]) {
        chain[--m] = k;
    }
    return chain;
}

// Calls `visit(left, right)` for each stretch between two consecutive pairs of the ordered chain
// (and before the first and after the last), with the free functions of each side in it that
// `wanted` accepts, in address order.
template <typename Wanted, typename Visit>
void for_each_stretch(const Side& one, const Side& two, const std::vector<std::uint32_t>& chain, Wanted wanted,
                      Visit visit) {
    std::vector<std::uint32_t> left;
    std::vector<std::uint32_t> right;
    for (std::size_t k = 0; k <= chain.size(); ++k) {
        const std::uint32_t begin1 = k == 0 ? 0 : chain[k - 1] + 1;
        const std::uint32_t end1 = k == chain.size() ? one.n : chain[k];
        const std::uint32_t begin2 = k == 0 ? 0 : one.partner[chain[k - 1]] + 1;
        const std::uint32_t end2 = k == chain.size() ? two.n : one.partner[chain[k]];
        left.clear();
        right.clear();
        for (std::uint32_t i = begin1; i < end1; ++i) {
            if (free_with_opcodes(one.table[i]) && wanted(0, i)) {
                left.push_back(i);
            }
        }
        for (std::uint32_t j = begin2; j < end2; ++j) {
            if (free_with_opcodes(two.table[j]) && wanted(1, j)) {
                right.push_back(j);
            }
        }
        if (!left.empty() && !right.empty()) {
            visit(left, right);
        }
    }
}

// Stretches whose two sides hold more than this many candidate pairs are not aligned: equal
// fingerprints, compared by their digests, and free functions of any opcodes, compared by their
// distance.
constexpr std::size_t kMostAlignedCells = std::size_t{1} << 20;
// A crowd of small functions changed alike (a library's setters, each given a null check) fills
// one stretch: 34 a side in expat.
constexpr std::size_t kMostPlacedCandidates = 2048;

// The order-keeping alignment of `left` and `right` of the highest total weight, where
// `weight(a, b)` is 0 for members that may not be paired: calls `pair(a, b)` for its pairs.
template <typename Weight, typename Pair>
void align_in_order(const std::vector<std::uint32_t>& left, const std::vector<std::uint32_t>& right, Weight weight,
                    Pair pair, WorkBudget& work) {
    const std::size_t nl = left.size();
    const std::size_t nr = right.size();
    // In 64 bits: on a 32-bit target the product of two large sides would wrap.
    const std::uint64_t cells = std::uint64_t{nl} * nr;
    if (cells > kMostAlignedCells || !work.spend(cells)) {
        return;
    }
    std::vector<std::uint32_t> w(nl * nr);
    for (std::size_t a = 0; a < nl; ++a) {
        for (std::size_t b = 0; b < nr; ++b) {
            w[a * nr + b] = weight(left[a], right[b]);
        }
    }
    // best[(a, b)]: the best total over left[a..) and right[b..).
    std::vector<std::uint64_t> best((nl + 1) * (nr + 1), 0);
    const auto at = [nr](std::size_t a, std::size_t b) { return a * (nr + 1) + b; };
    for (std::size_t a = nl; a-- > 0;) {
        for (std::size_t b = nr; b-- > 0;) {
            std::uint64_t v = std::max(best[at(a + 1, b)], best[at(a, b + 1)]);
            if (w[a * nr + b] != 0) {
                v = std::max(v, best[at(a + 1, b + 1)] + w[a * nr + b]);
            }
            best[at(a, b)] = v;
        }
    }
    for (std::size_t a = 0, b = 0; a < nl && b < nr;) {
        if (w[a * nr + b] != 0 && best[at(a, b)] == best[at(a + 1, b + 1)] + w[a * nr + b]) {
            pair(left[a], right[b]);
            ++a;
            ++b;
        } else if (best[at(a, b)] == best[at(a + 1, b)]) {
            ++a;
        } else {
            ++b;
        }
    }
}

void match_fingerprints(Side& one, Side& two, WorkBudget& work) {
    std::vector<FingerprintGroup> groups = fingerprint_groups(one, two);
    std::vector<std::vector<std::uint64_t>> left_keys(groups.size());
    std::vector<std::vector<std::uint64_t>> right_keys(groups.size());
    // The operand keys of the groups that are not one to one, each side's on a thread of its own.
    const auto keys_of = [&groups](const Side& side, bool left, std::vector<std::vector<std::uint64_t>>& keys) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].left.size() == 1 && groups[g].right.size() == 1) {
                continue;
            }
            const std::vector<std::uint32_t>& members = left ? groups[g].left : groups[g].right;
            keys[g].reserve(members.size());
            for (const std::uint32_t i : members) {
                keys[g].push_back(operand_key(side.table[i], *side.file, *side.source));
            }
        }
    };
    run_side_by_side([&] { keys_of(one, true, left_keys); }, [&] { keys_of(two, false, right_keys); });
    for (std::size_t g = 0; g < groups.size(); ++g) {
        FingerprintGroup& group = groups[g];
        if (group.left.size() == 1 && group.right.size() == 1) {
            pair_with_basis(one, group.left[0], two, group.right[0], kMatched, 0, kBasisFingerprint);
            continue;
        }
        pair_unique_keys(one, group.left, two, group.right, left_keys[g], right_keys[g], kBasisOperands);
    }
    // Pairs found so far anchor the rest: repeat while the call graph tells more members apart.
    // Groups drop out once one side has no free member left.
    std::vector<std::size_t> open;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const FingerprintGroup& group = groups[g];
        if (group.left.size() + group.right.size() > 2 && group.left.size() <= kMostCallResolved &&
            group.right.size() <= kMostCallResolved) {
            open.push_back(g);
        }
    }
    const auto settled = [&](std::size_t g) {
        const auto is_free = [](const Side& side) { return [&side](std::uint32_t i) { return free_with_opcodes(side.table[i]); }; };
        return std::none_of(groups[g].left.begin(), groups[g].left.end(), is_free(one)) ||
               std::none_of(groups[g].right.begin(), groups[g].right.end(), is_free(two));
    };
    // A group's outcome changes only when a neighbour of a free left member was paired since the
    // group was last looked at (the right members' neighbours are matched against those partners),
    // or when the group itself paired members, which may end a tie among the others. Other groups
    // are not looked at again.
    std::vector<char> again(groups.size(), 1);
    std::vector<std::uint32_t> paired;
    std::vector<bool> beside_paired(one.n, false);
    for (bool progress = true; progress;) {
        progress = false;
        paired.clear();
        for (const std::size_t g : open) {
            if (again[g] != 0) {
                const std::size_t before = paired.size();
                again[g] = pair_by_calls(one, two, groups[g], left_keys[g], right_keys[g], work, paired) ? 1 : 0;
                progress = progress || paired.size() != before;
            }
        }
        for (const std::uint32_t i : paired) {
            for_each_neighbour(one.graph, i, [&](std::uint32_t k) { beside_paired[k] = true; });
        }
        for (const std::size_t g : open) {
            for (const std::uint32_t i : groups[g].left) {
                if (beside_paired[i]) {
                    again[g] = 1;
                }
            }
        }
        for (const std::uint32_t i : paired) {
            for_each_neighbour(one.graph, i, [&](std::uint32_t k) { beside_paired[k] = false; });
        }
        std::erase_if(open, settled);
    }
    // What is left of each group keeps its place between the pairs that kept their order: members
    // are aligned in address order, those of equal operands preferred.
    std::vector<std::uint32_t> group1(one.n, kNone);
    std::vector<std::uint32_t> group2(two.n, kNone);
    std::vector<std::uint64_t>& key1 = one.operands;
    std::vector<std::uint64_t>& key2 = two.operands;
    key1.assign(one.n, 0);
    key2.assign(two.n, 0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const FingerprintGroup& group = groups[g];
        for (std::size_t a = 0; a < group.left.size(); ++a) {
            group1[group.left[a]] = static_cast<std::uint32_t>(g);
            key1[group.left[a]] = left_keys[g].empty() ? 0 : left_keys[g][a];
        }
        for (std::size_t b = 0; b < group.right.size(); ++b) {
            group2[group.right[b]] = static_cast<std::uint32_t>(g);
            key2[group.right[b]] = right_keys[g].empty() ? 0 : right_keys[g][b];
        }
    }
    // Whether each function of side one starts with an import thunk, found out when first asked
    // (-1 until then): a stretch asks once for each function of the other side.
    std::vector<std::int8_t> thunk1(one.n, -1);
    const auto is_thunk1 = [&](std::uint32_t i) {
        if (thunk1[i] < 0) {
            thunk1[i] = starts_with_thunk(one.table[i], *one.file, one.source->archi) ? 1 : 0;
        }
        return thunk1[i] == 1;
    };
    const std::vector<std::uint32_t> chain = ordered_pairs(one);
    for_each_stretch(
        one, two, chain,
        [&](int side, std::uint32_t i) { return (side == 0 ? group1[i] : group2[i]) != kNone; },
        [&](const std::vector<std::uint32_t>& left, const std::vector<std::uint32_t>& right) {
            align_in_order(
                left, right,
                [&](std::uint32_t i, std::uint32_t j) -> std::uint32_t {
                    // Thunks are what they import: two of different imports are never one function.
                    return group1[i] != group2[j]                             ? 0
                           : key1[i] == key2[j]                               ? 3
                           : is_thunk1(i)                                     ? 0
                                                                              : 2;
                },
                [&](std::uint32_t i, std::uint32_t j) { pair_with_basis(one, i, two, j, kMatched, 0, kBasisFingerprint); },
                work);
        });
}

// How many of a record's opcodes are compared.
std::uint32_t compared(const FunctionRecord& r) { return compared_length(r.opcode_count); }

// The most edits between sequences of p and q compared opcodes that keep kPropagationFloorPercent
// of the longer one.
std::uint32_t most_edits(std::uint32_t p, std::uint32_t q) {
    return std::max(p, q) * (100 - kPropagationFloorPercent) / 100;
}

// The callers and callees of function i, which propagation looks at to find its candidates.
std::uint64_t looked_at(const Side& side, std::uint32_t i) {
    const CallGraph& g = side.graph;
    return std::uint64_t{g.caller_begin[i + 1] - g.caller_begin[i]} + (g.callee_begin[i + 1] - g.callee_begin[i]);
}

// Functions that both modules export under one name are one function, whatever became of their
// code: matched when their fingerprints are equal, else levenshtein at their distance. A name counts
// when each module exports it once, and a pair when the names each of its functions shares with the
// other module lead to that function and no other.
void pair_by_export_names(Side& one, Side& two, WorkBudget& work) {
    if (one.source->exports.empty() || two.source->exports.empty()) {
        return;
    }
    // Each side's function of each name it exports; kNone for a name exported twice or one that
    // starts no function.
    const auto functions_by_name = [](const Side& side) {
        std::unordered_map<std::uint64_t, std::uint32_t> by_name;
        by_name.reserve(side.source->exports.size());
        for (const ExportName& name : side.source->exports) {
            const std::uint32_t f = side.by_start.find(name.offset);
            if (const auto [it, added] = by_name.try_emplace(name.digest, f); !added) {
                it->second = kNone;
            }
        }
        return by_name;
    };
    const std::unordered_map<std::uint64_t, std::uint32_t> names1 = functions_by_name(one);
    const std::unordered_map<std::uint64_t, std::uint32_t> names2 = functions_by_name(two);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    for (const auto& [digest, i] : names1) {
        const auto it = names2.find(digest);
        if (i != kNone && it != names2.end() && it->second != kNone) {
            links.emplace_back(i, it->second);
        }
    }
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    std::vector<std::uint32_t> targets;
    targets.reserve(links.size());
    for (const auto& link : links) {
        targets.push_back(link.second);
    }
    std::sort(targets.begin(), targets.end());
    for (std::size_t k = 0; k < links.size(); ++k) {
        const auto [i, j] = links[k];
        const bool one_target = (k == 0 || links[k - 1].first != i) &&
                                (k + 1 == links.size() || links[k + 1].first != i);
        const auto [from, to] = std::equal_range(targets.begin(), targets.end(), j);
        if (!one_target || to - from != 1 || !free_with_opcodes(one.table[i]) || !free_with_opcodes(two.table[j]) ||
            different_imports(one, i, two, j)) {
            continue;
        }
        const FunctionRecord& left = one.table[i];
        const FunctionRecord& right = two.table[j];
        if (digest_of(left) == digest_of(right)) {
            pair_with_basis(one, i, two, j, kMatched, 0, kBasisName);
            continue;
        }
        const std::uint32_t p = compared(left);
        const std::uint32_t q = compared(right);
        if (!work.spend(kCandidateWork + std::uint64_t{(p + 63) / 64} * q)) {
            return;
        }
        pair_with_basis(one, i, two, j, kLevenshtein, opcode_distance(left.opcodes, right.opcodes, p, q), kBasisName);
    }
}

// The assignment of rows to columns of the n x n `cost` matrix (row-major) with the least total:
// column of each row (the Hungarian method, O(n^3)).
std::vector<std::size_t> least_cost_assignment(const std::vector<std::int64_t>& cost, std::size_t n) {
    constexpr std::int64_t kInfinite = std::numeric_limits<std::int64_t>::max() / 4;
    // Potentials of rows (u) and columns (v); way[c] the column before c on the augmenting path;
    // row_of[c] the row column c is given to, 1-based, column 0 standing for the row being added.
    std::vector<std::int64_t> u(n + 1, 0);
    std::vector<std::int64_t> v(n + 1, 0);
    std::vector<std::size_t> row_of(n + 1, 0);
    std::vector<std::size_t> way(n + 1, 0);
    for (std::size_t row = 1; row <= n; ++row) {
        row_of[0] = row;
        std::size_t column = 0;
        std::vector<std::int64_t> least(n + 1, kInfinite);
        std::vector<bool> used(n + 1, false);
        do {
            used[column] = true;
            const std::size_t r = row_of[column];
            std::int64_t delta = kInfinite;
            std::size_t next = 0;
            for (std::size_t c = 1; c <= n; ++c) {
                if (used[c]) {
                    continue;
                }
                const std::int64_t reduced = cost[(r - 1) * n + (c - 1)] - u[r] - v[c];
                if (reduced < least[c]) {
                    least[c] = reduced;
                    way[c] = column;
                }
                if (least[c] < delta) {
                    delta = least[c];
                    next = c;
                }
            }
            for (std::size_t c = 0; c <= n; ++c) {
                if (used[c]) {
                    u[row_of[c]] += delta;
                    v[c] -= delta;
                } else {
                    least[c] -= delta;
                }
            }
            column = next;
        } while (row_of[column] != 0);
        do {
            const std::size_t before = way[column];
            row_of[column] = row_of[before];
            column = before;
        } while (column != 0);
    }
    std::vector<std::size_t> column_of(n, 0);
    for (std::size_t c = 1; c <= n; ++c) {
        column_of[row_of[c] - 1] = c - 1;
    }
    return column_of;
}

// Propagation pairs two candidates that are each other's closest. When one place of both call
// graphs proposes several functions on each side (neighbouring functions that a release changed
// alike), each may lie closer to the other's counterpart than to its own, though the two pairs in
// their own places are closer together. The functions the place proposes, `left` (holding i) and
// `right`, are then paired as a whole: as many pairs within the floor as can be, then the least
// total distance, and among equals the one that keeps their address order best. Gives i's partner in
// it (kNone for none) and that pair's distance. Places that propose more than kMostProposed a side
// keep the closest pair (sixteen measured worse than eight on the ground-truth pairs).
constexpr std::size_t kMostProposed = 8;

std::uint32_t best_of_proposed(const Side& one, std::uint32_t i, const Side& two,
                               const std::vector<std::uint32_t>& left, const std::vector<std::uint32_t>& right,
                               OpcodePattern& pattern, std::uint64_t& columns, std::uint32_t& distance) {
    const std::size_t nl = left.size();
    const std::size_t nr = right.size();
    const std::size_t n = std::max(nl, nr);
    // A pair costs its distance times `spread` plus how far apart its two functions' places in
    // `left` and `right` (both in address order) are, so that among pairings of equal distance the
    // one that keeps the order costs least; a pair beyond the floor, or with a function that is not
    // there, costs more than any pairing within the floor.
    const auto spread = static_cast<std::int64_t>(n * n + 1);
    const std::int64_t apart = spread * (std::int64_t{kCompareOpcodes} + 1) * static_cast<std::int64_t>(n + 1);
    std::vector<std::int64_t> cost(n * n, apart);
    std::vector<std::uint32_t> d(nl * nr, kNone);
    for (std::size_t a = 0; a < nl; ++a) {
        const FunctionRecord& r = one.table[left[a]];
        const std::uint32_t p = compared(r);
        pattern.load(r.opcodes, p);
        for (std::size_t b = 0; b < nr; ++b) {
            const FunctionRecord& t = two.table[right[b]];
            const std::uint32_t q = compared(t);
            const std::uint32_t bound = most_edits(p, q) + 1;
            if ((p > q ? p - q : q - p) < bound) {
                if (const std::uint32_t e = pattern.distance(t.opcodes, q, bound, columns); e < bound) {
                    d[a * nr + b] = e;
                    const auto away = static_cast<std::int64_t>(a > b ? a - b : b - a);
                    cost[a * n + b] = spread * std::int64_t{e} + away;
                }
            }
        }
        pattern.unload(r.opcodes);
    }
    const std::size_t own = static_cast<std::size_t>(std::find(left.begin(), left.end(), i) - left.begin());
    const std::size_t b = least_cost_assignment(cost, n)[own];
    if (b >= nr || d[own * nr + b] == kNone) {
        return kNone;
    }
    distance = d[own * nr + b];
    return right[b];
}

// Free functions whose paired callers or callees lead to free functions in the same place of the
// partner's call graph: the closest such candidate, when it is also the closest for it and within
// the floor, is paired as levenshtein (or, where that place proposes several on each side, the
// candidate best_of_proposed gives).
bool propagate(Side& one, Side& two, WorkBudget& work) {
    bool progress = false;
    const auto candidates_of = [](const Side& from, std::uint32_t i, const Side& to, std::vector<std::uint32_t>& out) {
        out.clear();
        const CallGraph& g = from.graph;
        const CallGraph& h = to.graph;
        // A neighbour's partner with more than kMostFanOut such neighbours of its own (an allocator,
        // an import thunk) says nothing about where i went.
        const auto add = [&](const std::vector<std::uint32_t>& begin, const std::vector<std::uint32_t>& list,
                             std::uint32_t c) {
            if (c == kNone || begin[c + 1] - begin[c] > kMostFanOut) {
                return;
            }
            for (std::uint32_t m = begin[c]; m < begin[c + 1]; ++m) {
                if (free_with_opcodes(to.table[list[m]])) {
                    out.push_back(list[m]);
                }
            }
        };
        // Callers of i: their partners' callees; callees of i: their partners' callers.
        for (std::uint32_t k = g.caller_begin[i]; k < g.caller_begin[i + 1]; ++k) {
            add(h.callee_begin, h.callees, from.partner[g.callers[k]]);
        }
        for (std::uint32_t k = g.callee_begin[i]; k < g.callee_begin[i + 1]; ++k) {
            add(h.caller_begin, h.callers, from.partner[g.callees[k]]);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    };
    // The candidate closest to r within the floor (the first of equals), its distance in `distance`.
    const auto pattern = std::make_unique<OpcodePattern>();
    std::uint64_t columns = 0;  // the distances' work, in the budget's units
    const auto closest = [&pattern, &columns](const FunctionRecord& r, const Side& to,
                                              const std::vector<std::uint32_t>& list, std::uint32_t& distance) {
        std::uint32_t best = kNone;
        const std::uint32_t p = compared(r);
        pattern->load(r.opcodes, p);
        for (const std::uint32_t j : list) {
            const FunctionRecord& t = to.table[j];
            const std::uint32_t q = compared(t);
            // Only a distance within the floor and below the best so far counts.
            const std::uint32_t bound = std::min(most_edits(p, q) + 1, best == kNone ? kNone : distance);
            if ((p > q ? p - q : q - p) >= bound) {
                continue;
            }
            const std::uint32_t d = pattern->distance(t.opcodes, q, bound, columns);
            if (d < bound) {
                best = j;
                distance = d;
            }
        }
        pattern->unload(r.opcodes);
        return best;
    };
    std::vector<std::uint32_t> forward;
    std::vector<std::uint32_t> backward;
    std::vector<std::uint32_t> mapped;
    std::vector<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < one.n; ++i) {
        if (!free_with_opcodes(one.table[i])) {
            continue;
        }
        candidates_of(one, i, two, forward);
        std::uint32_t distance = 0;
        std::uint32_t j = closest(one.table[i], two, forward, distance);
        if (!work.spend(looked_at(one, i) + forward.size() * kCandidateWork + std::exchange(columns, 0))) {
            break;
        }
        if (j == kNone) {
            continue;
        }
        candidates_of(two, j, one, backward);
        std::uint32_t back_distance = 0;
        const std::uint32_t back = closest(two.table[j], one, backward, back_distance);
        if (!work.spend(looked_at(two, j) + backward.size() * kCandidateWork + std::exchange(columns, 0))) {
            break;
        }
        if (back != i) {
            continue;
        }
        if (forward.size() >= 2 && forward.size() <= kMostProposed && backward.size() >= 2 &&
            backward.size() <= kMostProposed && std::find(backward.begin(), backward.end(), i) != backward.end()) {
            const std::uint32_t best = best_of_proposed(one, i, two, backward, forward, *pattern, columns, distance);
            if (!work.spend(std::exchange(columns, 0)) || best == kNone) {
                continue;
            }
            j = best;
        }
        if (different_imports(one, i, two, j)) {
            continue;
        }
        // The place in the call graph that proposed them must not be outvoted by the rest of it.
        paired_neighbours(one, i, mapped);
        if (votes(mapped, two, j, seen).outvote()) {
            continue;
        }
        pair_with_basis(one, i, two, j, kLevenshtein, distance, kBasisCalls);
        progress = true;
    }
    return progress;
}

// The one of `count` candidates with the least `at(k)`, or kNone when every value is kNone or two
// share the least.
template <typename At>
std::size_t unique_least(std::size_t count, At at) {
    std::uint32_t best = kNone;
    std::size_t which = kNone;
    bool tie = false;
    for (std::size_t k = 0; k < count; ++k) {
        if (at(k) < best) {
            best = at(k);
            which = k;
            tie = false;
        } else if (at(k) == best && best != kNone) {
            tie = true;
        }
    }
    return tie ? std::size_t{kNone} : which;
}

// How many of two sorted lists' values they share, counting repeats.
std::uint32_t shared_values(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    std::uint32_t shared = 0;
    for (std::size_t x = 0, y = 0; x < a.size() && y < b.size();) {
        if (a[x] < b[y]) {
            ++x;
        } else if (b[y] < a[x]) {
            ++y;
        } else {
            ++shared;
            ++x;
            ++y;
        }
    }
    return shared;
}

// Free functions between two pairs that kept their order, paired with a free function between
// those pairs' partners: each takes the closest within the floor when that one is closest to it in
// turn and neither has a second candidate as close. A lone free function on each side between two
// such pairs is the common case: one function changed in place.
bool pair_in_place(Side& one, Side& two, WorkBudget& work) {
    bool progress = false;
    std::vector<std::uint32_t> distance;
    std::vector<std::uint32_t> mapped;
    std::vector<std::uint32_t> seen;
    std::vector<std::vector<std::uint64_t>> keys_left;
    std::vector<std::vector<std::uint64_t>> keys_right;
    const auto pattern = std::make_unique<OpcodePattern>();
    for_each_stretch(
        one, two, ordered_pairs(one), [](int, std::uint32_t) { return true; },
        [&](const std::vector<std::uint32_t>& left, const std::vector<std::uint32_t>& right) {
            const std::size_t nl = left.size();
            const std::size_t nr = right.size();
            if (std::uint64_t{nl} * nr > kMostPlacedCandidates || work.left == 0) {
                return;
            }
            distance.assign(nl * nr, kNone);
            std::uint64_t columns = 0;
            for (std::size_t a = 0; a < nl; ++a) {
                const FunctionRecord& r = one.table[left[a]];
                const std::uint32_t p = compared(r);
                pattern->load(r.opcodes, p);
                for (std::size_t b = 0; b < nr; ++b) {
                    const FunctionRecord& t = two.table[right[b]];
                    const std::uint32_t q = compared(t);
                    const std::uint32_t bound = most_edits(p, q) + 1;
                    if ((p > q ? p - q : q - p) >= bound) {
                        continue;
                    }
                    const std::uint32_t d = pattern->distance(t.opcodes, q, bound, columns);
                    distance[a * nr + b] = d < bound ? d : kNone;
                }
                pattern->unload(r.opcodes);
            }
            if (!work.spend(std::uint64_t{nl} * nr * kCandidateWork + columns)) {
                return;
            }
            // No candidate the call graph contradicts, and no thunks of different imports.
            for (std::size_t a = 0; a < nl; ++a) {
                bool gathered = false;
                for (std::size_t b = 0; b < nr; ++b) {
                    if (distance[a * nr + b] == kNone) {
                        continue;
                    }
                    if (!gathered) {
                        paired_neighbours(one, left[a], mapped);
                        gathered = true;
                    }
                    if (votes(mapped, two, right[b], seen).contradict() ||
                        different_imports(one, left[a], two, right[b])) {
                        distance[a * nr + b] = kNone;
                    }
                }
            }
            // Pairs each function with its one lowest-ranked candidate when that one's is it in turn.
            // The first pass ranks every member of the stretch, those it pairs included; the second
            // ranks only the free ones.
            const auto pair_closest = [&](const std::vector<std::uint32_t>& rank, bool only_free) {
                bool paired = false;
                for (std::size_t a = 0; a < nl; ++a) {
                    if (!free_with_opcodes(one.table[left[a]])) {
                        continue;
                    }
                    const auto free_rank = [&](std::size_t a2, std::size_t b2) {
                        return !only_free || (free_with_opcodes(one.table[left[a2]]) &&
                                              free_with_opcodes(two.table[right[b2]]))
                                   ? rank[a2 * nr + b2]
                                   : kNone;
                    };
                    const std::size_t b = unique_least(nr, [&](std::size_t k) { return free_rank(a, k); });
                    if (b == kNone || unique_least(nl, [&](std::size_t k) { return free_rank(k, b); }) != a) {
                        continue;
                    }
                    pair_with_basis(one, left[a], two, right[b], kLevenshtein, distance[a * nr + b], kBasisDistance);
                    paired = true;
                }
                return paired;
            };
            progress = pair_closest(distance, false) || progress;
            // Equally close candidates are told apart by how many instructions, operands included,
            // they share; distance still comes first.
            bool open = false;
            for (std::size_t a = 0; a < nl && !open; ++a) {
                for (std::size_t b = 0; b < nr && !open; ++b) {
                    open = distance[a * nr + b] != kNone && free_with_opcodes(one.table[left[a]]) &&
                           free_with_opcodes(two.table[right[b]]);
                }
            }
            if (!open) {
                return;
            }
            std::uint64_t instructions = 0;
            for (const std::uint32_t i : left) {
                instructions += one.table[i].opcode_count;
            }
            for (const std::uint32_t j : right) {
                instructions += two.table[j].opcode_count;
            }
            if (!work.spend(instructions * std::max(nl, nr))) {
                return;
            }
            // Keys of the free members only; the others are no candidates any more.
            keys_left.assign(nl, {});
            keys_right.assign(nr, {});
            for (std::size_t a = 0; a < nl; ++a) {
                if (free_with_opcodes(one.table[left[a]])) {
                    keys_left[a] = instruction_keys(one, true, left[a]);
                }
            }
            for (std::size_t b = 0; b < nr; ++b) {
                if (free_with_opcodes(two.table[right[b]])) {
                    keys_right[b] = instruction_keys(two, false, right[b]);
                }
            }
            std::vector<std::uint32_t> rank(nl * nr, kNone);
            for (std::size_t a = 0; a < nl; ++a) {
                for (std::size_t b = 0; b < nr; ++b) {
                    const std::uint32_t shared = std::min<std::uint32_t>(shared_values(keys_left[a], keys_right[b]), 0xFFFF);
                    // At least half of the longer one's instructions must be shared.
                    if (distance[a * nr + b] != kNone &&
                        std::size_t{shared} * 2 >= std::max(keys_left[a].size(), keys_right[b].size())) {
                        rank[a * nr + b] = std::min<std::uint32_t>(distance[a * nr + b], 0xFFFE) << 16 | (0xFFFF - shared);
                    }
                }
            }
            progress = pair_closest(rank, true) || progress;
        });
    return progress;
}

// Twins are functions of one opcode sequence that differ in operands: the same code for two byte
// orders or two types. When a release reorders them, order and distance pair them crosswise. Pairs
// whose functions share one fingerprint on side one and one on side two form a run; a run is paired
// anew when each function's instructions agree with exactly one of the partners more than with any
// other, and that partner's agree with it most in turn. Else it stays as it is.
struct TwinRun {
    std::vector<std::uint32_t> left;   // side one's functions
    std::vector<std::uint32_t> right;  // their partners, then after settling their new partners
    bool moved = false;
};

// Settles one run (see TwinRun): compares the sorted instruction keys of every function with every
// partner's.
void settle_run(const Side& one, const Side& two, TwinRun& run) {
    const std::size_t k = run.left.size();
    // Functions whose instructions are all alike on one side cannot be told apart.
    const auto keys_of = [k, &one](const Side& side, const std::vector<std::uint32_t>& members,
                             std::vector<std::vector<std::uint64_t>>& keys) {
        for (std::size_t a = 0; a < k; ++a) {
            keys.push_back(instruction_keys(side, &side == &one, members[a]));
        }
        return std::any_of(keys.begin(), keys.end(), [&](const auto& list) { return list != keys[0]; });
    };
    std::vector<std::vector<std::uint64_t>> left_keys;
    std::vector<std::vector<std::uint64_t>> right_keys;
    if (!keys_of(one, run.left, left_keys) || !keys_of(two, run.right, right_keys)) {
        return;
    }
    std::vector<std::uint32_t> agree(k * k, 0);
    for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = 0; b < k; ++b) {
            agree[a * k + b] = shared_values(left_keys[a], right_keys[b]);
        }
    }
    // The one of k that agrees most is the one that disagrees least; none agreeing at all is a tie.
    const auto disagree = [&](std::size_t a, std::size_t b) { return kNone - agree[a * k + b]; };
    std::vector<std::uint32_t> chosen(k);
    bool moved = false;
    for (std::size_t a = 0; a < k; ++a) {
        const std::size_t b = unique_least(k, [&](std::size_t x) { return disagree(a, x); });
        if (b == kNone || unique_least(k, [&](std::size_t x) { return disagree(x, b); }) != a) {
            return;
        }
        chosen[a] = run.right[b];
        moved = moved || b != a;
    }
    run.right = std::move(chosen);
    run.moved = moved;
}

void settle_twins(Side& one, Side& two, WorkBudget& work) {
    // Paired functions by their fingerprints' first words on both sides; runs are checked whole.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
    for (std::uint32_t i = 0; i < one.n; ++i) {
        // A pair by export name is right whatever its opcodes say.
        if (one.partner[i] != kNone && one.table[i].opcode_count != 0 && one.table[i].reserved2 != kBasisName) {
            pairs.emplace_back(std::uint64_t{one.table[i].hash[0]} << 32 | two.table[one.partner[i]].hash[0], i);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    const auto same_twins = [&](std::uint32_t i, std::uint32_t j) {
        return digest_of(one.table[i]) == digest_of(one.table[j]) &&
               digest_of(two.table[one.partner[i]]) == digest_of(two.table[one.partner[j]]);
    };
    // Copies that agree in every operand on one side cannot be told apart.
    const auto copies = [](const Side& side, const std::vector<std::uint32_t>& members) {
        const std::uint64_t key = side.operands[members[0]];
        return key != 0 && std::all_of(members.begin(), members.end(),
                                       [&](std::uint32_t m) { return side.operands[m] == key; });
    };
    // Pairs that agree in every operand, each with another key, are settled already.
    const auto agreeing = [&](const TwinRun& run) {
        for (std::size_t a = 0; a < run.left.size(); ++a) {
            const std::uint64_t key = one.operands[run.left[a]];
            if (key == 0 || two.operands[run.right[a]] != key) {
                return false;
            }
            for (std::size_t b = 0; b < a; ++b) {
                if (one.operands[run.left[b]] == key) {
                    return false;
                }
            }
        }
        return true;
    };
    std::vector<TwinRun> runs;
    std::vector<std::uint64_t> cost;  // of each run, summed
    std::uint64_t total = 0;
    for (std::size_t at = 0; at < pairs.size();) {
        std::size_t end = at + 1;
        while (end < pairs.size() && pairs[end].first == pairs[at].first) {
            ++end;
        }
        const std::size_t k = end - at;
        if (k < 2 || k > kMostTwins) {
            at = end;
            continue;
        }
        TwinRun run;
        for (; at < end; ++at) {
            run.left.push_back(pairs[at].second);
            run.right.push_back(one.partner[pairs[at].second]);
        }
        if (copies(one, run.left) || copies(two, run.right) || agreeing(run) ||
            !std::all_of(run.left.begin(), run.left.end(), [&](std::uint32_t i) { return same_twins(i, run.left[0]); })) {
            continue;
        }
        std::uint64_t instructions = 0;
        for (std::size_t m = 0; m < k; ++m) {
            instructions += one.table[run.left[m]].opcode_count + two.table[run.right[m]].opcode_count;
        }
        if (!work.spend(instructions * k)) {
            break;
        }
        total += instructions * k;
        cost.push_back(total);
        runs.push_back(std::move(run));
    }
    // The runs are independent: two threads take a half of the work each.
    const auto middle = static_cast<std::size_t>(std::lower_bound(cost.begin(), cost.end(), total / 2) - cost.begin());
    const auto settle = [&](std::size_t from, std::size_t to) {
        for (std::size_t r = from; r < to; ++r) {
            settle_run(one, two, runs[r]);
        }
    };
    run_side_by_side([&] { settle(0, middle); }, [&] { settle(middle, runs.size()); });
    for (const TwinRun& run : runs) {
        if (!run.moved) {
            continue;
        }
        // Within a run every left function has one opcode sequence and every right one has one, so
        // the pairs' kinds and distances are those of the pairs they replace.
        for (std::size_t a = 0; a < run.left.size(); ++a) {
            FunctionRecord& l = one.table[run.left[a]];
            FunctionRecord& r = two.table[run.right[a]];
            if (one.partner[run.left[a]] == run.right[a]) {
                continue;
            }
            l.partner = r.code_ptr;
            r.partner = l.code_ptr;
            r.kind = l.kind;
            r.distance = l.distance;
            l.reserved2 = kBasisOperands;
            r.reserved2 = kBasisOperands;
            one.partner[run.left[a]] = run.right[a];
            two.partner[run.right[a]] = run.left[a];
        }
    }
}

}  // namespace

// Undoes the pairs of the similarity pass that the call graph contradicts (see Votes) and
// those of thunks of different imports, so that the place rules may pair their functions otherwise.
void refuse_contradicted(Side& one, Side& two) {
    std::vector<std::uint32_t> mapped;
    std::vector<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < one.n; ++i) {
        const std::uint32_t j = one.partner[i];
        if (j == kNone || one.table[i].reserved2 != kBasisDistance) {
            continue;
        }
        paired_neighbours(one, i, mapped);
        if (!votes(mapped, two, j, seen).contradict() && !different_imports(one, i, two, j)) {
            continue;
        }
        for (auto [side, at] : {std::pair{&one, i}, std::pair{&two, j}}) {
            FunctionRecord& r = side->table[at];
            r.partner = nullptr;
            r.kind = kUnmatched;
            r.distance = 0;
            r.reserved2 = kBasisStandard;
            --side->module->levenshtein_count;
            --side->module->paired_count;
            side->partner[at] = kNone;
        }
    }
}

std::uint32_t match_extended(ModuleRecord* module1, ModuleRecord* module2, const ModuleGraph (&graphs)[2],
                             std::uint64_t similarity_budget) {
    Side one{module1, module_functions(module1), module1->function_count, module1->file, &graphs[0], {}, {}, {}, {}};
    Side two{module2, module_functions(module2), module2->function_count, module2->file, &graphs[1], {}, {}, {}, {}};
    const auto prepare = [](Side& side) {
        side.by_start = StartsByPage(side.table, side.n);
        side.graph = build_graph(side.module, *side.source, side.by_start);
    };
    run_side_by_side([&] { prepare(one); }, [&] { prepare(two); });
    read_partners(one, two);
    WorkBudget work{similarity_budget};
    pair_by_export_names(one, two, work);
    match_fingerprints(one, two, work);
    for (int round = 0; round < kPropagationRounds; ++round) {
        const bool along_calls = propagate(one, two, work);
        if (!pair_in_place(one, two, work) && !along_calls) {
            break;
        }
    }
    store_progress(module1, 100);
    const SimilarityOutcome outcome = match_similar(module1, module2, similarity_budget);
    finish_matching(module1, module2);
    read_partners(one, two);
    for (std::uint32_t i = 0; i < one.n; ++i) {
        if (one.table[i].kind == kLevenshtein && one.table[i].reserved2 == kBasisStandard) {
            one.table[i].reserved2 = kBasisDistance;
        }
    }
    for (std::uint32_t j = 0; j < two.n; ++j) {
        if (two.table[j].kind == kLevenshtein && two.table[j].reserved2 == kBasisStandard) {
            two.table[j].reserved2 = kBasisDistance;
        }
    }
    refuse_contradicted(one, two);
    for (int round = 0; round < kPropagationRounds && propagate(one, two, work); ++round) {
    }
    for (int round = 0; round < kPropagationRounds && pair_in_place(one, two, work); ++round) {
        propagate(one, two, work);
    }
    settle_twins(one, two, work);
    finish_matching(module1, module2);
    return outcome.not_searched;
}

}  // namespace varbek
