/*
 * Checks opening, comparing and replacing files that the user names. Each case gets an empty
 * folder of its own, and many end by listing it, so a side file left behind by a write shows up as
 * an extra name. The write tests look at the returned result, at the bytes in the target
 * afterwards and at that list, because a failed write must leave all as it was. What depends on
 * the system, such as locks and read-only files on Windows or pipes, sockets, links and
 * permissions elsewhere, is in separate blocks.
 */
#include "user_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/pe_writer.h"
#include "support/test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using varbek::test::read_file;

// Binary mode keeps "\r\n" and single bytes as given on Windows too. The unnamed stream closes at
// the end of the statement, so the file is complete before the next line runs.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A folder of its own for each case, so that left-over files can be counted.
class UserFiles : public ::testing::Test {
protected:
    // The folder is named after the running test and emptied first, so leftovers of an earlier run
    // under that name cannot disturb the list of names.
    void SetUp() override {
        dir_ = (fs::path(varbek::test::temp_dir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name())
                   .string();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a cleanup that fails does not fail the
        // case.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Only joins the names and creates nothing; a `name` with a folder in it, such as
    // "absent/a.map", stays a path to nowhere.
    std::string Path(const char* name) const { return (fs::path(dir_) / name).string(); }
    // The names in the case's folder, to show that no side file was left behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // The directory iterator gives no fixed order, so the names are sorted to be compared with
        // a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
};

TEST_F(UserFiles, OpenRegularFileTellsFilesFromEverythingElse) {
    const std::string file = Path("a.map");
    WriteText(file, "text\r\n");
    const std::string empty = Path("empty.map");
    WriteText(empty, "");
    // An empty file is still a regular file and opens. A path that goes through a file as if it
    // were a folder counts as missing, like an absent folder.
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
        // A pointer that is not null and never used as a file. Every refusal has to overwrite it
        // with null, which the check after the call would otherwise catch.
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
    // The length 9 keeps the zero byte and what follows it, so the test also shows that reading
    // does not stop there.
    WriteText(file, std::string("one\r\n\0two", 9));
    std::FILE* opened = nullptr;
    ASSERT_EQ(OpenRegularFile(file.c_str(), opened), FileOpenStatus::kOk);
    // Another writer may append while the file is open, as with the map files a linker rewrites.
    std::ofstream(file, std::ios::binary | std::ios::app) << "!";
    char bytes[16] = {};
    // The append came after the open and before the first read, so the tenth byte must be seen.
    // The buffer has room for 16, so a count of 10 also shows that nothing else follows.
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, opened), 10u);
    EXPECT_EQ(std::string(bytes, 10), std::string("one\r\n\0two!", 10));
    std::fclose(opened);
}

TEST_F(UserFiles, SameFileIsJudgedByIdentityNotBySpelling) {
    const std::string file = Path("v2.dll");
    WriteText(file, "MZ");
    const std::string copy = Path("copy.dll");
    WriteText(copy, "MZ");
    const std::string link = Path("hard.dll");
    // A second name for the same file, while the copy above has equal bytes but is another file.
    // Comparing contents would call both the same.
    fs::create_hard_link(file, link);
    const std::string absent = Path("absent.dll");
#ifdef _WIN32
    std::string otherSpelling = dir_ + "\\.\\V2.DLL";
#else
    std::string otherSpelling = dir_ + "/./sub/../v2.dll";
    // The folder must exist, because the system resolves "sub/.." step by step and an absent "sub"
    // would make the whole path fail.
    fs::create_directories(Path("sub"));
#endif
    // A missing file is not even the same as itself, since there is no file whose identity could
    // be compared. Null and empty paths give false in the same way.
    const struct {
        const char* what;
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"the same path", file.c_str(), file.c_str(), true},
        {"another spelling", file.c_str(), otherSpelling.c_str(), true},
        {"a hard link", link.c_str(), file.c_str(), true},
        {"a copy", copy.c_str(), file.c_str(), false},
        {"a missing file", absent.c_str(), absent.c_str(), false},
        {"no path", nullptr, file.c_str(), false},
        {"an empty path", "", file.c_str(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSameFile(c.a, c.b), c.same) << c.what;
        // The arguments are swapped to show that their order makes no difference.
        EXPECT_EQ(IsSameFile(c.b, c.a), c.same) << c.what;
    }
}

TEST_F(UserFiles, SafeWriteCreatesOrReplacesTheTargetWhole) {
    const std::string target = Path("out.map");
    EXPECT_EQ(WriteFileSafely(target.c_str(), std::string_view("first\r\n")), SafeWriteResult::kWritten);
    EXPECT_EQ(read_file(target), "first\r\n");
    // Long enough to need more than a small buffer, and followed by an empty text: if the old
    // content were merely overwritten from the start, 300000 bytes would remain.
    const std::string longer(300000, 'x');
    EXPECT_EQ(WriteFileSafely(target.c_str(), longer), SafeWriteResult::kWritten);
    EXPECT_EQ(read_file(target), longer);
    // Empty text is a valid content and gives an empty file; it is not refused as a missing
    // argument.
    EXPECT_EQ(WriteFileSafely(target.c_str(), std::string_view()), SafeWriteResult::kWritten);
    EXPECT_EQ(read_file(target), "");
    // A writer may hand over its text in pieces.
    EXPECT_EQ(WriteFileSafely(target.c_str(),
                              [](SideFile& side) {
                                  return WriteToSideFile(side, "a", 1) && WriteToSideFile(side, "bc", 2);
                              }),
              SafeWriteResult::kWritten);
    EXPECT_EQ(read_file(target), "abc");
    // Four writes have gone through by now and only the target is left, so each side file has
    // taken the target's place or been removed.
    EXPECT_EQ(Names(), std::vector<std::string>{"out.map"});
}

TEST_F(UserFiles, AFailedWriteLeavesTheOldFileAndNoSideFile) {
    const std::string target = Path("out.map");
    // Longer than the three bytes the failing writer puts out, so an overwritten or shortened
    // target could not pass for the old one.
    const std::string old = "old map\r\n" + std::string(2000, 'o');
    WriteText(target, old);
    // The writer's return value decides. In the first case the three bytes may well have been
    // written, yet false still means that the target must not be replaced.
    const struct {
        const char* what;
        SideFileWriter writer;
    } cases[] = {
        {"a writer that fails half way",
         [](SideFile& side) {
             WriteToSideFile(side, "new", 3);
             return false;
         }},
        {"a writer that fails at once", [](SideFile&) { return false; }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WriteFileSafely(target.c_str(), c.writer), SafeWriteResult::kCantWrite) << c.what;
        EXPECT_EQ(read_file(target), old) << c.what;
        EXPECT_EQ(Names(), std::vector<std::string>{"out.map"}) << c.what;
    }
    // An exception from the writer reaches the caller unchanged and is not turned into a result,
    // but the side file has to be removed on that way out as well.
    EXPECT_THROW(WriteFileSafely(target.c_str(),
                                 [](SideFile& side) -> bool {
                                     WriteToSideFile(side, "new", 3);
                                     throw std::runtime_error("out of memory");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.map"});
}

// A folder in the target's place is kNotRegular, while a path where no file can be made, with an
// absent parent, empty or null, is kCantCreate. The last check also shows that the absent parent
// was not created on the way.
TEST_F(UserFiles, SafeWriteRefusesWhatItMayNotReplace) {
    fs::create_directories(Path("folder"));
    EXPECT_EQ(WriteFileSafely(Path("folder").c_str(), std::string_view("x")), SafeWriteResult::kNotRegular);
    EXPECT_TRUE(fs::is_directory(Path("folder")));
    EXPECT_EQ(WriteFileSafely(Path("absent/out.map").c_str(), std::string_view("x")), SafeWriteResult::kCantCreate);
    EXPECT_EQ(WriteFileSafely("", std::string_view("x")), SafeWriteResult::kCantCreate);
    EXPECT_EQ(WriteFileSafely(nullptr, std::string_view("x")), SafeWriteResult::kCantCreate);
    EXPECT_EQ(Names(), std::vector<std::string>{"folder"});
}

#ifdef _WIN32

// One case for both, as every case costs a Wine start.
TEST_F(UserFiles, AFileAnotherProgramHoldsLockedIsNeitherReadNorReplaced) {
    const std::string target = Path("locked.map");
    WriteText(target, "keep");
    // Share mode 0 shuts out every other opener. The new text can still be written beside the
    // target, so the write fails only at the last step, with kCantReplace, and the side file must
    // then be cleaned up.
    const HANDLE hold = CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    std::FILE* opened = nullptr;
    EXPECT_EQ(OpenRegularFile(target.c_str(), opened), FileOpenStatus::kUnreadable);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(WriteFileSafely(target.c_str(), std::string_view("new")), SafeWriteResult::kCantReplace);
    // The handle has to be closed before the target is read back, as it would block this read too.
    CloseHandle(hold);
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(Names(), std::vector<std::string>{"locked.map"});

    // A read-only target is refused with another result than a locked one: kCantCreate instead of
    // kCantReplace.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(WriteFileSafely(target.c_str(), std::string_view("new")), SafeWriteResult::kCantCreate);
    // Normal attributes are set again before TearDown, as Windows can refuse to delete a read-only
    // file.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(WriteFileSafely("NUL", std::string_view("new")), SafeWriteResult::kNotRegular);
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
    // A Unix socket address holds only a short path. The strict comparison leaves room for the
    // closing zero, which comes from the zeroed `address` because copy() adds none.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding is what creates the socket's entry in the folder; nothing has to listen or connect
    // for the open to be tried.
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const std::string& path : {fifo, socketPath}) {
        std::FILE* opened = nullptr;
        // On a thread of its own: a blocking open would wait for a writer that never comes.
        auto call = std::async(std::launch::async, [&] { return OpenRegularFile(path.c_str(), opened); });
        // A minute is far more than a refusal needs, so only a call that really hangs gets here.
        // Without the rescue below, the future's destructor would wait for the thread forever.
        if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << path << ": the open hung, waiting for a writer";
            // A writer lets the blocked open return, so the case can end.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            call.wait();
            ::close(writer);
        }
        // get() also waits for the thread to finish, so `opened` may be read only after it.
        EXPECT_EQ(call.get(), FileOpenStatus::kNotRegular) << path;
        if (opened != nullptr) {
            ADD_FAILURE() << path << " was opened";
            std::fclose(opened);
        }
    }
    ::close(server);
}

TEST_F(UserFiles, OpenRegularFileFollowsALinkToAFile) {
    const std::string file = Path("a.map");
    WriteText(file, "x");
    const std::string link = Path("link.map");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    // A link to a pipe must be judged by the pipe and not by the link, or it would be a way round
    // the check for regular files.
    const std::string toFifo = Path("fifo-link.map");
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(Path("pipe").c_str(), toFifo.c_str()), 0);
    std::FILE* opened = nullptr;
    ASSERT_EQ(OpenRegularFile(link.c_str(), opened), FileOpenStatus::kOk);
    std::fclose(opened);
    EXPECT_EQ(OpenRegularFile(toFifo.c_str(), opened), FileOpenStatus::kNotRegular);
}

TEST_F(UserFiles, SameFileFollowsSymbolicLinks) {
    const std::string file = Path("v2.dll");
    WriteText(file, "MZ");
    const std::string link = Path("link.dll");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_TRUE(IsSameFile(link.c_str(), file.c_str()));
}

// The write step that reaches the disk is the real one here, not a stand-in.
TEST_F(UserFiles, AFullDiskLeavesTheOldFileByteForByte) {
    const std::string target = Path("out.map");
    const std::string old = "\r\n\r\n  Address         Publics by Value\r\n\r\n" + std::string(3000, 'o');
    WriteText(target, old);
    // 64 KiB is far above the limit of 1024 bytes set below, so the write cannot be completed.
    const std::string text(64 * 1024, 'n');
    // Declared outside the block so that it can be checked after the limit object is gone, when
    // the test's own output is no longer under it.
    SafeWriteResult result;
    {
        varbek::test::FileSizeLimit limit(1024);
        result = WriteFileSafely(target.c_str(), text);
    }
    EXPECT_EQ(result, SafeWriteResult::kCantWrite);
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.map"});
    // Within the limit the same write goes through.
    {
        varbek::test::FileSizeLimit limit(1024);
        // 1000 bytes stay below 1024, which shows that the size caused the failure above and that
        // the limit alone does not stop a write.
        result = WriteFileSafely(target.c_str(), std::string_view(text).substr(0, 1000));
    }
    EXPECT_EQ(result, SafeWriteResult::kWritten);
    EXPECT_EQ(read_file(target), text.substr(0, 1000));
}

TEST_F(UserFiles, SafeWriteKeepsThePermissionsAndRefusesAFifoAtOnce) {
    const std::string target = Path("settings.ini");
    WriteText(target, "old");
    // chmod sets the mode exactly, whatever the umask. A new file put in the target's place has a
    // mode of its own, so 0640 survives only if it is carried over.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(WriteFileSafely(target.c_str(), std::string_view("new")), SafeWriteResult::kWritten);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission bits with the set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    const std::string fifo = Path("pipe.map");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(WriteFileSafely(fifo.c_str(), std::string_view("new")), SafeWriteResult::kNotRegular);
    // Asks for the status again to show that the pipe is still a pipe and was not replaced by a
    // regular file holding the new text.
    ASSERT_EQ(::stat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(WriteFileSafely("/dev/null", std::string_view("new")), SafeWriteResult::kNotRegular);
    EXPECT_EQ(Names(), (std::vector<std::string>{"pipe.map", "settings.ini"}));
}

#endif

}  // namespace
