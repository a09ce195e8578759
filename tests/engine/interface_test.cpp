/*
 * Drives the engine's public calls at their edges: opening two files, looking functions up by kind
 * or by address, null arguments, and disassembly with nothing bound. The base fixture writes small
 * input files and keeps their paths; the derived one opens a context on the same module twice and
 * fills both function tables by hand, so the lookups are checked without running an analysis. A
 * context from varbek_compare_init ends in varbek_compare_close, whether or not it was started.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disasm.h"
#include "pe_writer.h"
#include "varbek.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varbek {
namespace {

class EngineInterface : public ::testing::Test {
protected:
    void SetUp() override {
        test::PeLayout pe_layout;
        test::SectionLayout text;
        text.data = {0x55, 0x8B, 0xEC, 0x5D, 0xC3};
        pe_layout.sections = {text};
        pe_layout.entry_point_rva = 0x1000;
        pe_path_ = test::write_temp_file("a.dll", test::build_pe(pe_layout));
        // Five bytes that are no PE image; init must map them all the same.
        text_path_ = test::write_temp_file("notes.txt", {'h', 'e', 'l', 'l', 'o'});
        empty_path_ = test::write_temp_file("empty.bin", {});
        missing_path_ = test::temp_dir() + "/does-not-exist.dll";
    }

    std::string pe_path_, text_path_, empty_path_, missing_path_;
};

TEST_F(EngineInterface, InitMapsBothFilesAndGivesEmptyModules) {
    CompareContext* context = varbek_compare_init(pe_path_.c_str(), text_path_.c_str());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->reserved0, 0u);
    EXPECT_EQ(context->reserved1, 0u);
    ASSERT_NE(context->file1, nullptr);
    ASSERT_NE(context->file2, nullptr);
    // Record fields are copied out before the checks: the packed fields of wide builds are not
    // aligned, and the checks take their arguments by reference.
    const varbek_ptr view1 = context->file1->view;
    const varbek_ptr view2 = context->file2->view;
    const std::uint32_t size2 = context->file2->file_size;
    EXPECT_NE(view1, nullptr);
    EXPECT_EQ(size2, 5u);
    EXPECT_EQ(std::memcmp(view2, "hello", 5), 0);
    ASSERT_NE(context->module1, nullptr);
    ASSERT_NE(context->module2, nullptr);
    MappedFile* const module1_file = context->module1->file;
    MappedFile* const module2_file = context->module2->file;
    const std::uint32_t count = context->module1->function_count;
    // Record 0 can be read even with a count of zero: a null code_ptr marks the end of the table.
    const varbek_ptr end_mark = module_functions(context->module1)[0].code_ptr;
    EXPECT_EQ(module1_file, context->file1);
    EXPECT_EQ(module2_file, context->file2);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(end_mark, nullptr);
    // The last byte of the block is addressable and zero.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(context->module2)[kModuleBlockSize - 1], 0u);
    // Closing a context that was never started releases it.
    varbek_compare_close(context);
}

TEST_F(EngineInterface, InitFailsAndReleasesEverythingOnABadPath) {
    const std::string dir = test::temp_dir();
    // The good file stands first in some pairs and second in another, so a bad path on either side
    // must fail the whole call.
    const std::pair<std::string, std::string> pairs[] = {
        {pe_path_, missing_path_},
        {missing_path_, pe_path_},
        {pe_path_, empty_path_},
        {empty_path_, empty_path_},
        {pe_path_, dir},
    };
    for (const auto& [first, second] : pairs) {
        EXPECT_EQ(varbek_compare_init(first.c_str(), second.c_str()), nullptr) << first << " / " << second;
    }
    EXPECT_EQ(varbek_compare_init(nullptr, pe_path_.c_str()), nullptr);
}

#if defined(_WIN32)
TEST_F(EngineInterface, InitFailsOnAFileHeldOpenForWriting) {
    // The writer shares both reading and writing, so its own share mode does not keep init out;
    // the refusal has to come from init's side.
    HANDLE writer = CreateFileA(pe_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(varbek_compare_init(pe_path_.c_str(), pe_path_.c_str()), nullptr);
    CloseHandle(writer);
    // The same call succeeds once the writer is gone, which shows that the open handle was the
    // cause.
    CompareContext* context = varbek_compare_init(pe_path_.c_str(), pe_path_.c_str());
    EXPECT_NE(context, nullptr);
    varbek_compare_close(context);
}
#endif

// A FIFO, a device or a pipe would block a read or never end: init refuses it before reading, and
// the test would hang instead of failing if it did not.
#if defined(_WIN32)
TEST_F(EngineInterface, InitRefusesDevicesAndPipes) {
    EXPECT_EQ(varbek_compare_init(pe_path_.c_str(), "NUL"), nullptr);
    const std::string pipe_name = "\\\\.\\pipe\\varbek-test-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                     4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // Nothing is ever written to the pipe, so a read from it would wait.
    EXPECT_EQ(varbek_compare_init(pipe_name.c_str(), pe_path_.c_str()), nullptr);
    CloseHandle(server);
}
#else
TEST_F(EngineInterface, InitRefusesFifosAndDevices) {
    const std::string fifo = test::temp_dir() + "/module.fifo";
    // mkfifo fails if the name exists already, so the FIFO is unlinked at the end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No process has the FIFO open for writing, so a plain blocking open for reading would already
    // hang here.
    EXPECT_EQ(varbek_compare_init(fifo.c_str(), pe_path_.c_str()), nullptr);
    EXPECT_EQ(varbek_compare_init(pe_path_.c_str(), "/dev/zero"), nullptr);
    unlink(fifo.c_str());
}
#endif

TEST_F(EngineInterface, NullContextIsAccepted) {
    varbek_compare_start(nullptr);
    varbek_compare_close(nullptr);
    EXPECT_EQ(varbek_get_function(nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(varbek_get_matched_function(nullptr, reinterpret_cast<varbek_ptr>(&pe_path_)), nullptr);
}

// Lookups over tables filled by hand: kinds 1, 0, 2, 1, 0 in module 1 and 1, 0, 1 in module 2.
class EngineLookups : public EngineInterface {
protected:
    void SetUp() override {
        EngineInterface::SetUp();
        context_ = varbek_compare_init(pe_path_.c_str(), pe_path_.c_str());
        // A failed assertion here skips the test body but not TearDown; context_ is then null,
        // which varbek_compare_close accepts.
        ASSERT_NE(context_, nullptr);
        fill(context_->module1, context_->file1->view, {1, 0, 2, 1, 0});
        fill(context_->module2, context_->file2->view, {1, 0, 1});
    }
    void TearDown() override { varbek_compare_close(context_); }

    static void fill(ModuleRecord* module, varbek_ptr view, std::initializer_list<std::uint8_t> kinds) {
        FunctionRecord* table = module_functions(module);
        std::uint32_t i = 0;
        for (std::uint8_t kind : kinds) {
            // The addresses at 0x10, 0x20 and so on from the view serve only as distinct lookup
            // keys; the record at index 3 gets view + 0x40.
            table[i].code_ptr = view + 0x10 * (i + 1);
            table[i].rva = 0x1000 + i;
            table[i].kind = kind;
            ++i;
        }
        module->function_count = i;
    }

    CompareContext* context_ = nullptr;
};

TEST_F(EngineLookups, GetFunctionCountsRecordsOfOneKindInTableOrder) {
    struct Case {
        std::uint32_t module, kind, index;
        int expected_table_index;  // -1: none
    };
    // The index counts only records of the wanted kind: in module 1, kind 1 sits at table indexes
    // 0 and 3, so index 1 finds record 3 and index 2 finds none.
    const Case cases[] = {
        {0, 1, 0, 0}, {0, 1, 1, 3}, {0, 1, 2, -1}, {0, 0, 0, 1},  {0, 0, 1, 4}, {0, 2, 0, 2},
        {0, 2, 1, -1}, {0, 3, 0, -1},
        {0, 0x101, 1, 3},  // only the low byte of the kind counts
        {1, 1, 1, 2},  {7, 1, 1, 2},  // any non-zero selector reads module 2
        {1, 0, 0, 1}, {1, 2, 0, -1},
    };
    for (const Case& c : cases) {
        FunctionRecord* found = varbek_get_function(context_, c.module, c.kind, c.index);
        ModuleRecord* module = c.module == 0 ? context_->module1 : context_->module2;
        FunctionRecord* expected =
            c.expected_table_index < 0 ? nullptr : &module_functions(module)[c.expected_table_index];
        EXPECT_EQ(found, expected) << "module " << c.module << " kind " << c.kind << " index " << c.index;
    }
}

TEST_F(EngineLookups, GetMatchedFunctionSearchesModuleOneThenModuleTwo) {
    FunctionRecord* first = &module_functions(context_->module1)[0];
    FunctionRecord* second = &module_functions(context_->module2)[0];
    // Both files are the same file here, mapped twice: the views differ, so the keys do too.
    EXPECT_EQ(varbek_get_matched_function(context_, first->code_ptr), first);
    // This key is not in module 1, so the search has to go on to module 2.
    EXPECT_EQ(varbek_get_matched_function(context_, second->code_ptr), second);
    EXPECT_EQ(varbek_get_matched_function(context_, nullptr), nullptr);
    // No record starts at this address: the keys are multiples of 0x10 from the view.
    EXPECT_EQ(varbek_get_matched_function(context_, context_->file1->view + 0x7), nullptr);
    // Only the first function_count records are searched.
    context_->module2->function_count = 0;
    // The record still holds this code_ptr; only the count hides it.
    EXPECT_EQ(varbek_get_matched_function(context_, second->code_ptr), nullptr);
}

TEST(EngineDisasm, UnboundDisassemblerListsNothing) {
    // The binding outlives this test, so it is saved here and put back at the end; the checks
    // between are EXPECT, which do not return early and skip that step.
    const DisasmFn bound = bound_disassembler();
    set_bound_disassembler(nullptr);
    char out[16];
    // The fill makes a write to the buffer visible: out[0] must still be 'x' afterwards.
    std::memset(out, 'x', sizeof out);
    const std::uint8_t code[] = {0xC3};
    EXPECT_EQ(varbek_disasm(0x1000, code, 1, out), 0u);
    EXPECT_EQ(out[0], 'x');
    set_bound_disassembler(bound);
}

}  // namespace
}  // namespace varbek
