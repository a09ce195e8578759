// The folder mode's pairs: the files of two folder trees, paired by their path inside the tree.
#pragma once

#include <string>
#include <vector>

#include "module_file.h"

struct TreeFile {
    std::string relative;  // inside the tree, with '/' between the names
    std::string path;      // as the program opens it
    ModuleFileStatus status = ModuleFileStatus::kMissing;
    varbek::pe::ImageKind kind = varbek::pe::ImageKind::kNone;  // kNone for a file that cannot be compared
};

struct TreeSkip {
    std::string relative;
    std::string reason;
};

struct TreeListing {
    std::vector<TreeFile> files;
    std::vector<TreeSkip> skipped;     // links that lead out of the tree or to a folder
    std::vector<TreeSkip> unreadable;  // folders that could not be listed, with the system's reason
};

// Every regular file under `root`, at any depth, with its module-file verdict. A symbolic link is
// taken only when it names a file inside the tree; it is never followed out of it, nor into a
// folder (which could loop). A sub-folder that cannot be listed is recorded, never passed over in
// silence. False, with a reason, when `root` cannot be read at all.
bool ListTree(const std::string& root, TreeListing& listing, std::string& error);

// A pair's status in the summaries, in the order their totals give them.
enum class PairStatus {
    kCompared,     // present in both trees as PE images of one kind (or one that cannot be compared,
                   // which the comparison then reports as failed)
    kFailed,       // compared in vain: what the summaries say of a kCompared pair whose comparison failed
    kAdded,        // a PE image in the second tree only
    kRemoved,      // a PE image in the first tree only
    kKindsDiffer,  // PE images of two kinds at one path
    kSkipped,      // no PE image on either side, or a link the walk did not follow
    kUnreadable,   // a file that could not be read, or a path under a folder that could not be
    kMissing,      // a plan line that no result line answers (a summary of many machines' results)
};
inline constexpr int kPairStatusCount = 8;

struct FolderPair {
    std::string relative;  // the first tree's spelling when both have the file
    std::string reason;    // why it is unreadable
    const TreeFile* file1 = nullptr;
    const TreeFile* file2 = nullptr;
    PairStatus status = PairStatus::kCompared;
};

// True when a file with this verdict is a PE image, whether or not it can be compared.
bool IsPeImage(ModuleFileStatus status);

// Pairs the files of both trees by relative path, compared without regard to ASCII letter case as
// on Windows where that is unambiguous; where one tree holds two names that differ in case only,
// those pair by exact spelling. Ordered by path (case-insensitively, then exactly), so the order
// never depends on the walk. A file that cannot be read, and a file of one tree whose place in the
// other lies in a folder that could not be listed, is kUnreadable: whether it is added or removed is
// not known. The pairs point into the listings, which must outlive them.
std::vector<FolderPair> PairTrees(const TreeListing& tree1, const TreeListing& tree2);

// The order of paths in every summary: without regard to ASCII letter case, then exactly.
bool PathOrderLess(const std::string& a, const std::string& b);

// The pair's word in the reports: "compared", "failed", "added", "removed", "kinds differ", "skipped",
// "unreadable", "missing".
const char* PairStatusText(PairStatus status);
