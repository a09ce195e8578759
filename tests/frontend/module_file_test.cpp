/*
 * Checks how byte buffers and files on disk are judged to be PE modules. The helpers build images
 * with just enough header to reach one decision, and the tables run them through a quick yes-or-no
 * check of the leading bytes and through a fuller examination that returns a status. The remaining
 * tests cover the texts made from those statuses and the paths where opening itself is the
 * problem: absent files, folders, pipes, locked files and very large ones. The files go to a
 * temporary folder that is shared by the whole suite.
 */
#include "module_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "pe_writer.h"

namespace {

using varbek::test::build_pe;
using varbek::test::PeLayout;
using varbek::test::put_u32;
using varbek::test::SectionLayout;
using varbek::test::write_temp_file;

// No state is reset between the tests, so they all see the same temporary folder. Each test
// therefore writes under file names of its own, and nothing may create "absent.dll" or a folder
// "absent" there.
class ModuleFile : public ::testing::Test {
protected:
    // The temporary folder is made once per process, so it is removed only after the last test.
    static void TearDownTestSuite() { varbek::test::remove_temp_files(); }
};

// "MZ" at 0, the PE offset at 0x3C, and "PE\0\0" there, in a file of `size` bytes.
std::vector<std::uint8_t> HeaderOnly(std::size_t size, std::uint32_t pe_offset) {
    // The zero fill supplies the last two signature bytes. `size` must be at least 0x40, because
    // the offset field is written without a check.
    std::vector<std::uint8_t> bytes(size, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The offset is stored low byte first, as PE files are little-endian: 1020 (0x3FC) becomes FC
    // 03 00 00.
    bytes[0x3C] = static_cast<std::uint8_t>(pe_offset);
    bytes[0x3D] = static_cast<std::uint8_t>(pe_offset >> 8);
    bytes[0x3E] = static_cast<std::uint8_t>(pe_offset >> 16);
    bytes[0x3F] = static_cast<std::uint8_t>(pe_offset >> 24);
    // The first comparison keeps the unsigned subtraction from wrapping. Offset 1020 in 1024 bytes
    // leaves exactly 4 and gets its signature; offset 1022 leaves 2, so no signature is written at
    // all.
    if (pe_offset <= size && size - pe_offset >= 4) {
        bytes[pe_offset] = 'P';
        bytes[pe_offset + 1] = 'E';
    }
    return bytes;
}

// A whole image from the writer rather than a bare header, so both checks also meet a file with a
// real optional header and one section of 0x200 bytes.
std::vector<std::uint8_t> SmallPe32(bool pe32plus = false) {
    PeLayout pe_layout;
    pe_layout.pe32plus = pe32plus;
    SectionLayout text;
    text.data.assign(0x200, 0xC3);
    pe_layout.sections = {text};
    return build_pe(pe_layout);
}

// `valid` is the answer expected from both the buffer check and the file check; `name` only labels
// a failure.
struct HeaderCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool valid;
};

TEST_F(ModuleFile, HeaderRuleOnFilesOfEveryShape) {
    auto wrong_signature = HeaderOnly(1024, 0x80);
    // The signature takes up 0x80 to 0x83, so this spoils its last byte and leaves "PE" itself
    // intact.
    wrong_signature[0x83] = 1;
    auto no_mz = HeaderOnly(1024, 0x80);
    no_mz[1] = 'X';
    auto wraps = HeaderOnly(1024, 0x80);
    put_u32(wraps, 0x3C, 0xFFFFFFFE);  // offset + 4 wraps to 2 in 32 bits
    // The pairs mark the limits. A file needs more than 512 bytes, so 512 fails and 513 passes.
    // The signature must also end within the first 4096 bytes: offset 4092 ends exactly there,
    // while 4093 would need byte 4097 and is refused although the file has 8192.
    const std::vector<HeaderCase> cases = {
        {"empty", {}, false},
        {"text", std::vector<std::uint8_t>(2000, 'a'), false},
        {"exactly 512 bytes", HeaderOnly(512, 0x80), false},
        {"513 bytes", HeaderOnly(513, 0x80), true},
        {"no MZ", no_mz, false},
        {"signature PE 0 1", wrong_signature, false},
        {"offset past the file", HeaderOnly(1024, 1022), false},
        {"signature ends at the last byte", HeaderOnly(1024, 1020), true},
        {"offset 4092 in 4 KB", HeaderOnly(4096, 4092), true},
        {"offset 4093 in a larger file", HeaderOnly(8192, 4093), false},
        {"offset that wraps", wraps, false},
        {"real PE32 image", SmallPe32(), true},
        {"PE32+ image passes the quick check", SmallPe32(true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer check gets no more than the probe size, so that a larger case cannot pass in
        // memory on bytes beyond the probe.
        const std::size_t read = c.bytes.size() < kModuleFileProbeSize ? c.bytes.size() : kModuleFileProbeSize;
        EXPECT_EQ(IsPeModuleHeader(c.bytes.data(), read), c.valid);
        // The same name serves every case, so each write has to replace the longer or shorter file
        // before it.
        const std::string path = write_temp_file("case.bin", c.bytes);
        EXPECT_EQ(IsPeModuleFile(path.c_str()), c.valid);
    }
}

TEST_F(ModuleFile, PathsThatNameNoReadableFileAreNotModules) {
    EXPECT_FALSE(IsPeModuleFile(""));
    EXPECT_FALSE(IsPeModuleFile(nullptr));
    EXPECT_FALSE(IsPeModuleFile((varbek::test::temp_dir() + "/absent.dll").c_str()));
    EXPECT_FALSE(IsPeModuleFile(varbek::test::temp_dir().c_str()));
    // A null buffer is refused even when the length claims 4096 bytes.
    EXPECT_FALSE(IsPeModuleHeader(nullptr, 4096));
}

struct StatusCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ModuleFileStatus status;
};

// A PE32 magic at `pe_offset` + 24 in a file of `size` bytes.
std::vector<std::uint8_t> Pe32Magic(std::size_t size, std::uint32_t pe_offset) {
    // The magic follows the 4-byte signature and the 20-byte file header, hence 24. `size` must be
    // at least `pe_offset` + 26, as these two writes are not checked.
    auto bytes = HeaderOnly(size, pe_offset);
    bytes[pe_offset + 24] = 0x0B;
    bytes[pe_offset + 25] = 0x01;
    return bytes;
}

TEST_F(ModuleFile, ExamineNamesTheReasonForEachRefusal) {
    // The engine reads the NT headers up to the export directory's entry, 124 bytes from the
    // signature: a file that ends before them passes the quick check but is no module to compare.
    const auto pe_at_4092 = Pe32Magic(4092 + 124, 4092);
    // 4092 + 124 = 4216 bytes is the shortest file that holds the needed headers at this offset;
    // this one has 4215.
    const auto headers_one_byte_short = Pe32Magic(4092 + 123, 4092);
    // The signature lies at 3974 and the magic at 3998 and 3999, the last two bytes of the file.
    const auto stop_after_magic = Pe32Magic(4000, 4000 - 26);
    // The signature fits in the first 4 KB but the optional header's magic does not fit in the file.
    const auto magic_cut_off = HeaderOnly(4100, 4092);
    // In "magic beyond the end" the magic would start at 4092 + 24 = 4116, but the file stops at
    // 4100. Unlike the cases marked kNotPeModule, those marked kNotPe32 have a signature the quick
    // check accepts.
    const std::vector<StatusCase> cases = {
        {"empty", {}, ModuleFileStatus::kNotPeModule},
        {"text", std::vector<std::uint8_t>(100, 'x'), ModuleFileStatus::kNotPeModule},
        {"512 bytes", HeaderOnly(512, 0x80), ModuleFileStatus::kNotPeModule},
        {"PE32", SmallPe32(), ModuleFileStatus::kPe32},
        {"PE32+", SmallPe32(true), ModuleFileStatus::kPe32Plus},
        {"headers read past the first 4 KB", pe_at_4092, ModuleFileStatus::kPe32},
        {"headers one byte short", headers_one_byte_short, ModuleFileStatus::kNotPe32},
        {"NT headers stop after the magic", stop_after_magic, ModuleFileStatus::kNotPe32},
        {"magic beyond the end", magic_cut_off, ModuleFileStatus::kNotPe32},
        {"zero magic", HeaderOnly(1024, 0x80), ModuleFileStatus::kNotPe32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_temp_file("status.bin", c.bytes);
        EXPECT_EQ(ExamineModuleFile(path.c_str()), c.status);
    }
    EXPECT_EQ(ExamineModuleFile((varbek::test::temp_dir() + "/absent.dll").c_str()), ModuleFileStatus::kMissing);
    EXPECT_EQ(ExamineModuleFile((varbek::test::temp_dir() + "/absent/x.dll").c_str()), ModuleFileStatus::kMissing);
    EXPECT_EQ(ExamineModuleFile(""), ModuleFileStatus::kMissing);
    EXPECT_EQ(ExamineModuleFile(varbek::test::temp_dir().c_str()), ModuleFileStatus::kDirectory);
}

TEST_F(ModuleFile, EveryRefusalHasAReasonAndOnlyComparableModulesHaveNone) {
    EXPECT_STREQ(ModuleFileStatusText(ModuleFileStatus::kPe32), "");
    EXPECT_STREQ(ModuleFileStatusText(ModuleFileStatus::kPe32Plus), "");
    EXPECT_TRUE(IsComparableModule(ModuleFileStatus::kPe32));
    EXPECT_TRUE(IsComparableModule(ModuleFileStatus::kPe32Plus));
    // This list is written out by hand, so a new refusal status has to be added here to be
    // covered.
    for (auto status : {ModuleFileStatus::kMissing, ModuleFileStatus::kDirectory, ModuleFileStatus::kNotRegular,
                        ModuleFileStatus::kUnreadable, ModuleFileStatus::kNotPeModule, ModuleFileStatus::kNotPe32}) {
        EXPECT_STRNE(ModuleFileStatusText(status), "");
        EXPECT_FALSE(IsComparableModule(status));
    }
    EXPECT_STREQ(ModuleFileStatusText(ModuleFileStatus::kNotPe32), "not a PE image");
}

// A text comes back only when one side is PE32 and the other PE32+. An empty result therefore does
// not show that both modules can be compared.
TEST_F(ModuleFile, ModulesOfDifferentKindsAreNamedWithTheirKinds) {
    EXPECT_EQ(ModuleKindMismatchText("a.dll", ModuleFileStatus::kPe32, "b.dll", ModuleFileStatus::kPe32Plus),
              "a.dll is a 32-bit and b.dll a 64-bit module");
    EXPECT_EQ(ModuleKindMismatchText("a.dll", ModuleFileStatus::kPe32Plus, "b.dll", ModuleFileStatus::kPe32),
              "a.dll is a 64-bit and b.dll a 32-bit module");
    EXPECT_EQ(ModuleKindMismatchText("a.dll", ModuleFileStatus::kPe32Plus, "b.dll", ModuleFileStatus::kPe32Plus), "");
    // The program hands a module with cut-short headers to the engine as before: no kind to name.
    EXPECT_EQ(ModuleKindMismatchText("a.dll", ModuleFileStatus::kNotPe32, "b.dll", ModuleFileStatus::kPe32), "");
    EXPECT_EQ(ModuleKindMismatchText("a.dll", ModuleFileStatus::kPe32Plus, "b.dll", ModuleFileStatus::kNotPe32), "");
}

// Only the first bytes are read, so size is no obstacle; 32-bit builds need the large-file
// interfaces to open a file past 2 GiB at all.
TEST_F(ModuleFile, FileLargerThan4GiBIsJudgedByItsHeader) {
    const std::string path = write_temp_file("huge.dll", SmallPe32());
    std::error_code error;
    // The 64-bit type is needed because 5 << 30 does not fit in 32 bits. Growing the file appends
    // zeros and leaves the header as written.
    std::filesystem::resize_file(path, (std::uintmax_t{5} << 30) + 1, error);
    if (error) {
        GTEST_SKIP() << "cannot make a sparse 5 GiB file here: " << error.message();
    }
    EXPECT_TRUE(IsPeModuleFile(path.c_str()));
    EXPECT_EQ(ExamineModuleFile(path.c_str()), ModuleFileStatus::kPe32);
    // Removed at once rather than with the folder, to give the space back early; the error code
    // keeps a failed removal from throwing.
    std::filesystem::remove(path, error);
}

#if !defined(_WIN32)
// Opening a FIFO for reading waits for a writer: it must be refused before anything opens it.
TEST_F(ModuleFile, FifoIsRefusedWithoutBlocking) {
    const std::string path = varbek::test::temp_dir() + "/pipe.dll";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(IsPeModuleFile(path.c_str()));
    EXPECT_EQ(ExamineModuleFile(path.c_str()), ModuleFileStatus::kNotRegular);
    // mkfifo fails on a name that exists, so the pipe must go before the test can run again in the
    // same folder.
    std::filesystem::remove(path);
}
#endif

#if defined(_WIN32)
TEST_F(ModuleFile, FileLockedByAnotherOpenerIsUnreadable) {
    const std::string path = write_temp_file("locked.dll", SmallPe32());
    // Share mode 0 denies every other open until the handle is closed.
    HANDLE lock = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(IsPeModuleFile(path.c_str()));
    EXPECT_EQ(ExamineModuleFile(path.c_str()), ModuleFileStatus::kUnreadable);
    CloseHandle(lock);
    // The same file is accepted once the lock is gone, so the lock alone caused the refusal.
    EXPECT_EQ(ExamineModuleFile(path.c_str()), ModuleFileStatus::kPe32);
}
#endif

}  // namespace
