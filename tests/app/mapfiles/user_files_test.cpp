/*
 * Exercises OpenRegularFile on real files, folders and devices, plus a locked file on Windows and
 * FIFOs, sockets and links elsewhere. It looks at the status each path gives and at whether a
 * stream comes back with it. The fixture gives each case an empty folder, WriteText lays down the
 * input there, and a case closes the stream it was handed.
 */
#include "mapfiles/user_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/pe_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before the caller opens it. Binary mode keeps "\r\n" as two bytes on
    // Windows.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A folder of its own for each case, so that left-over files can be counted.
class UserFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = (fs::path(varbek::test::temp_dir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name())
                   .string();
        // Clears what a run that ended before TearDown may have left; otherwise mkfifo, symlink
        // and bind would fail on names that already exist.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload does not throw, so a folder that can't be deleted doesn't fail a
        // case that has otherwise passed.
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const char* name) const { return (fs::path(dir_) / name).string(); }
    std::string dir_;
};

TEST_F(UserFiles, OpenRegularFileTellsFilesFromEverythingElse) {
    const std::string file = Path("a.map");
    WriteText(file, "text\r\n");
    const std::string empty = Path("empty.map");
    WriteText(empty, "");
    // Paths that lead nowhere count as missing whatever the reason: an absent name, an absent
    // parent, an empty string or, on POSIX, a regular file used as a folder. Things that exist but
    // aren't files give kNotRegular.
    const struct {
        const char* what;
        std::string path;
        FileOpenStatus status;
    } cases[] = {
        {"a file", file, FileOpenStatus::kOk},
        {"an empty file", empty, FileOpenStatus::kOk},
        {"no such file", Path("absent.map"), FileOpenStatus::kMissing},
        {"no such folder", Path("absent/a.map"), FileOpenStatus::kMissing},
        {"empty path", "", FileOpenStatus::kMissing},
        {"a folder", dir_, FileOpenStatus::kNotRegular},
#ifdef _WIN32
        {"the null device", "NUL", FileOpenStatus::kNotRegular},
#else
        {"the null device", "/dev/null", FileOpenStatus::kNotRegular},
        {"a file taken for a folder", file + "/x", FileOpenStatus::kMissing},
#endif
    };
    for (const auto& c : cases) {
        // Starts as a non-null dummy, so the null check below passes on a failed open only if
        // OpenRegularFile itself cleared the pointer.
        std::FILE* opened = reinterpret_cast<std::FILE*>(1);
        EXPECT_EQ(OpenRegularFile(c.path.c_str(), opened), c.status) << c.what;
        EXPECT_EQ(opened != nullptr, c.status == FileOpenStatus::kOk) << c.what;
        if (opened != nullptr) {
            std::fclose(opened);
        }
    }
    std::FILE* none = nullptr;
    EXPECT_EQ(OpenRegularFile(nullptr, none), FileOpenStatus::kMissing);
}

TEST_F(UserFiles, OpenRegularFileReadsTheBytesAndLetsOthersWrite) {
    const std::string file = Path("a.map");
    // The explicit length carries the text past the embedded zero; built from the literal alone,
    // the string would stop after 5 bytes.
    WriteText(file, std::string("one\r\n\0two", 9));
    std::FILE* opened = nullptr;
    ASSERT_EQ(OpenRegularFile(file.c_str(), opened), FileOpenStatus::kOk);
    // Another writer may append while the file is open, as with the map files a linker rewrites.
    std::ofstream(file, std::ios::binary | std::ios::app) << "!";
    char bytes[16] = {};
    // 9 bytes written plus the appended "!" make 10. The buffer holds 16, so extra bytes would
    // show, and a text-mode stream on Windows would return fewer because it folds "\r\n".
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, opened), 10u);
    EXPECT_EQ(std::string(bytes, 10), std::string("one\r\n\0two!", 10));
    std::fclose(opened);
}

#ifdef _WIN32

TEST_F(UserFiles, OpenRegularFileCallsALockedFileUnreadable) {
    const std::string file = Path("locked.map");
    WriteText(file, "x");
    // Share mode 0 refuses other opens until the handle is closed, so the file exists but can't be
    // read.
    const HANDLE hold = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    std::FILE* opened = nullptr;
    EXPECT_EQ(OpenRegularFile(file.c_str(), opened), FileOpenStatus::kUnreadable);
    EXPECT_EQ(opened, nullptr);
    CloseHandle(hold);
}

#else

TEST_F(UserFiles, OpenRegularFileRefusesAFifoAndASocketAtOnce) {
    const std::string fifo = Path("pipe.map");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = Path("s.map");
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating zero: copy() writes none, and the zeroed
    // address supplies it.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding is enough to create the socket's entry in the folder; nothing needs to listen on it.
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const std::string& path : {fifo, socketPath}) {
        const auto start = std::chrono::steady_clock::now();
        std::FILE* opened = nullptr;
        // A blocking open would wait here for a writer that never comes; ctest's timeout ends it.
        EXPECT_EQ(OpenRegularFile(path.c_str(), opened), FileOpenStatus::kNotRegular) << path;
        EXPECT_EQ(opened, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
    }
    ::close(server);
}

TEST_F(UserFiles, OpenRegularFileFollowsALinkToAFile) {
    const std::string file = Path("a.map");
    WriteText(file, "x");
    const std::string link = Path("link.map");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string toFifo = Path("fifo-link.map");
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(Path("pipe").c_str(), toFifo.c_str()), 0);
    std::FILE* opened = nullptr;
    ASSERT_EQ(OpenRegularFile(link.c_str(), opened), FileOpenStatus::kOk);
    std::fclose(opened);
    // A link is judged by its target, so one that leads to a FIFO is refused like the FIFO itself.
    EXPECT_EQ(OpenRegularFile(toFifo.c_str(), opened), FileOpenStatus::kNotRegular);
}

#endif

}  // namespace
