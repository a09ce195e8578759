// Pairing two folder trees: by path without regard to letter case where that is unambiguous, PE
// images only, one-side-only files as added or removed, two kinds at one path as "kinds differ";
// and the walk that never follows a link out of its tree.
#include "folders/folder_pairs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "folders/child_process.h"
#include "support/pe_writer.h"
#include "support/temp_files_environment.h"

namespace {

namespace fs = std::filesystem;

// One made-up file of a tree: its path below the root and the status that an examination would
// have given it.
struct GivenFile {
    const char* relative;
    ModuleFileStatus status;
};

// Builds a listing without touching the disk, so PairTrees can be tested apart from the walk. The
// root goes in front of each path, which lets "1/..." and "2/..." in the expected lines tell the
// sides apart.
TreeListing Tree(const std::vector<GivenFile>& given, const char* root) {
    TreeListing tree;
    for (const GivenFile& file : given) {
        // The kind is derived from the status, so a test cannot give a file two that disagree.
        tree.files.push_back(
            {file.relative, std::string(root) + "/" + file.relative, file.status, ModuleImageKind(file.status)});
    }
    return tree;
}

// "path: status" per pair, with the sides' paths, in the order PairTrees gives.
std::vector<std::string> Describe(const std::vector<FolderPair>& pairs) {
    std::vector<std::string> lines;
    for (const FolderPair& pair : pairs) {
        // A null file means that this side has nothing at the path; it is printed as "-".
        lines.push_back(pair.relative + ": " + PairStatusText(pair.status) + " [" +
                        (pair.file1 != nullptr ? pair.file1->path : "-") + " | " +
                        (pair.file2 != nullptr ? pair.file2->path : "-") + "]");
    }
    return lines;
}

constexpr ModuleFileStatus kPe32 = ModuleFileStatus::kPe32;
constexpr ModuleFileStatus kPe32Plus = ModuleFileStatus::kPe32Plus;
constexpr ModuleFileStatus kText = ModuleFileStatus::kNotPeModule;
constexpr ModuleFileStatus kCut = ModuleFileStatus::kNotPe32;

// Each path stands for one pairing rule. A pair found by ignoring case carries tree 1's spelling,
// as "Lib/Core.DLL" shows, and a path is skipped when neither side is a module.
TEST(PairTrees, PairsByPathIgnoringCaseWhereUnambiguous) {
    const TreeListing one = Tree({{"Lib/Core.DLL", kPe32},
                                  {"gone.dll", kPe32},
                                  {"readme.txt", kText},
                                  {"only-here.txt", kText},
                                  {"turned.dll", kPe32},
                                  {"wide.dll", kPe32},
                                  {"odd.dll", kCut},
                                  {"twin/a.dll", kPe32},
                                  {"twin/A.dll", kPe32}},
                                 "1");
    const TreeListing two = Tree({{"lib/core.dll", kPe32},
                                  {"new.dll", kPe32},
                                  {"readme.txt", kText},
                                  {"turned.dll", kText},
                                  {"wide.dll", kPe32Plus},
                                  {"odd.dll", kPe32},
                                  {"twin/a.dll", kPe32}},
                                 "2");
    // The order ignores case first, so "Lib" comes between "gone" and "new". "twin/A.dll" and
    // "twin/a.dll" then tie, and exact spelling puts 'A' (65) before 'a' (97).
    const std::vector<std::string> expected = {
        "gone.dll: removed [1/gone.dll | -]",
        "Lib/Core.DLL: compared [1/Lib/Core.DLL | 2/lib/core.dll]",
        "new.dll: added [- | 2/new.dll]",
        // A PE image the command line cannot compare still pairs: its comparison reports why.
        "odd.dll: compared [1/odd.dll | 2/odd.dll]",
        "only-here.txt: skipped [1/only-here.txt | -]",
        "readme.txt: skipped [1/readme.txt | 2/readme.txt]",
        // Still a pair when one side stopped being a module: comparing it fails, and says why.
        "turned.dll: compared [1/turned.dll | 2/turned.dll]",
        // Two names in one tree that differ in case only: exact spelling decides.
        "twin/A.dll: removed [1/twin/A.dll | -]",
        "twin/a.dll: compared [1/twin/a.dll | 2/twin/a.dll]",
        "wide.dll: kinds differ [1/wide.dll | 2/wide.dll]",
    };
    EXPECT_EQ(Describe(PairTrees(one, two)), expected);
}

// Pairs the same files listed forwards and backwards. A directory walk has no fixed order, so the
// result may depend on the paths alone.
TEST(PairTrees, OrderDoesNotDependOnTheWalk) {
    std::vector<GivenFile> given = {{"b.dll", kPe32}, {"A.dll", kPe32}, {"c/d.dll", kPe32}};
    const TreeListing forward = Tree(given, "x");
    std::reverse(given.begin(), given.end());
    const TreeListing backward = Tree(given, "x");
    EXPECT_EQ(Describe(PairTrees(forward, forward)), Describe(PairTrees(backward, backward)));
    EXPECT_TRUE(PathOrderLess("A.dll", "b.dll"));
    // A plain byte comparison would say the opposite, since 'B' (66) is less than 'a' (97).
    EXPECT_TRUE(PathOrderLess("a.dll", "B.dll"));
    EXPECT_TRUE(PathOrderLess("A.dll", "a.dll")) << "ties broken by exact spelling";
    // An ordering used for sorting must be false for equal elements; std::sort has undefined
    // behaviour otherwise.
    EXPECT_FALSE(PathOrderLess("a.dll", "a.dll"));
}

// Walks a real tree with a text file two folders down and a generated module, and checks path and
// status of both. The folders themselves are not listed.
TEST(ListTree, WalksEveryFileAndExaminesIt) {
    const std::string root = varbek::test::temp_dir() + "/walk";
    fs::create_directories(root + "/deep/er");
    std::ofstream(root + "/deep/er/notes.txt") << "text";
    varbek::test::PeLayout layout;
    varbek::test::SectionLayout text;
    text.data = {0x55, 0x8B, 0xEC, 0x5D, 0xC3};
    text.data.resize(0x200, 0xCC);
    layout.sections = {text};
    const std::vector<std::uint8_t> image = varbek::test::build_pe(layout);
    // Binary mode keeps Windows from changing line-end bytes inside the image, and the unnamed
    // stream is closed before ListTree reads the file.
    std::ofstream(root + "/deep/m.dll", std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                                 static_cast<std::streamsize>(image.size()));
    TreeListing tree;
    std::string error;
    ASSERT_TRUE(ListTree(root, tree, error)) << error;
    // A map sorts by path, which makes the check independent of the order of the walk.
    std::map<std::string, ModuleFileStatus> found;
    for (const TreeFile& file : tree.files) {
        found[file.relative] = file.status;
    }
    const std::map<std::string, ModuleFileStatus> expected = {{"deep/er/notes.txt", kText}, {"deep/m.dll", kPe32}};
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(tree.skipped.empty());
    // A missing root is an error that names the path, not an empty tree; otherwise a mistyped
    // folder would look like one whose modules were all removed.
    EXPECT_FALSE(ListTree(root + "/absent", tree, error));
    EXPECT_NE(error.find("absent"), std::string::npos);
}

#if !defined(_WIN32)
TEST(ListTree, FollowsLinksToFilesInsideTheTreeOnly) {
    const std::string base = varbek::test::temp_dir() + "/links";
    const std::string root = base + "/tree";
    fs::create_directories(root + "/sub");
    std::ofstream(base + "/outside.txt") << "outside";
    std::ofstream(root + "/sub/inside.txt") << "inside";
    // A relative target counts from the link's own folder, so this one leads to base/outside.txt,
    // just above the tree. The next link reaches the same file by its full path.
    fs::create_symlink("../outside.txt", root + "/out");
    fs::create_symlink(base + "/outside.txt", root + "/out-absolute");
    // Its target is a file inside the tree, so the link is listed as a file under its own name,
    // next to the target.
    fs::create_symlink("sub/inside.txt", root + "/in");
    fs::create_symlink("sub", root + "/folder");
    // Leads from sub back to the root: a walk that followed it would go round in a circle.
    fs::create_directory_symlink("..", root + "/sub/up");
    fs::create_symlink("nothing", root + "/dangling");
    TreeListing tree;
    std::string error;
    ASSERT_TRUE(ListTree(root, tree, error)) << error;
    std::vector<std::string> files;
    for (const TreeFile& file : tree.files) {
        files.push_back(file.relative);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"in", "sub/inside.txt"}));
    std::map<std::string, std::string> skipped;
    for (const TreeSkip& skip : tree.skipped) {
        skipped[skip.relative] = skip.reason;
    }
    // "folder" is skipped although its target lies inside the tree, as following it would list
    // sub/inside.txt a second time. Each link that is not followed leaves a reason.
    const std::map<std::string, std::string> expected = {
        {"dangling", "a link to nothing"},
        {"folder", "a link to a folder, not followed"},
        {"out", "a link out of the folder, not followed"},
        {"out-absolute", "a link out of the folder, not followed"},
        {"sub/up", "a link to a folder, not followed"},
    };
    EXPECT_EQ(skipped, expected);
}
#endif

// Quotes are added only where needed: for blanks, tabs, quote marks and the empty argument, which
// would vanish without them. Backslashes count as escapes only before a quote mark, so those in
// C:\dir\file.dll stay single. In "C:\my dir\" the last one is doubled, or it would escape the
// closing quote, and in back\"slash the one backslash becomes two, plus a third that escapes the
// quote mark.
TEST(QuoteWindowsArgument, FollowsTheCommandLineRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\dir\\file.dll", "C:\\dir\\file.dll"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\\"slash", "\"back\\\\\\\"slash\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(QuoteWindowsArgument(argument), quoted) << argument;
    }
}

}  // namespace
