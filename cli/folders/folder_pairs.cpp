/*
 * Lists the files below two folders and pairs them by relative path, giving each pair a status
 * that says whether it can be compared. ListTree is called once per folder and records files,
 * skipped links and folders it could not read; PairTrees then joins two such listings. The pairs
 * point to the files inside the listings, so both must outlive the pairs and stay unchanged. Names
 * are matched without regard to ASCII case, and PathOrderLess gives the same order in which
 * PairTrees returns its pairs.
 */
#include "folder_pairs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <filesystem>
#include <map>

#include "ascii_case.h"

namespace fs = std::filesystem;

namespace {

// Whether `path` lies inside `root` (both absolute and without links).
bool IsInside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) {
            continue;  // the empty name after a trailing separator
        }
        if (p == path.end() || *p != *r) {
            return false;
        }
    }
    return true;
}

void AddFile(TreeListing& listing, const std::string& relative, const std::string& path) {
    const ModuleFileStatus status = ExamineModuleFile(path.c_str());
    listing.files.push_back({relative, path, status, ModuleImageKind(status)});
}

// The system's reason why a file the module check could not read cannot be opened.
std::string UnreadableReason(const std::string& path) {
    // The file is opened once more only to learn the reason from errno. If it opens now, a general
    // text is returned.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        std::fclose(file);
        return "cannot be read";
    }
    return std::generic_category().message(errno);
}

// The unreadable folder of `tree` that `relative` lies in, or null.
const TreeSkip* UnreadableFolderOf(const TreeListing& tree, const std::string& relative) {
    const std::string folded = FoldAsciiCase(relative);
    for (const TreeSkip& folder : tree.unreadable) {
        // The slash keeps the folder "sub" from claiming "subway/x.dll". An empty name stands for
        // the root, and its empty prefix matches any path.
        const std::string prefix = folder.relative.empty() ? std::string() : FoldAsciiCase(folder.relative) + "/";
        if (folded.compare(0, prefix.size(), prefix) == 0) {
            return &folder;
        }
    }
    return nullptr;
}

}  // namespace

// Any status not listed counts as an image, so a new status that is not one must be added here.
bool IsPeImage(ModuleFileStatus status) {
    switch (status) {
    case ModuleFileStatus::kMissing:
    case ModuleFileStatus::kDirectory:
    case ModuleFileStatus::kNotRegular:
    case ModuleFileStatus::kUnreadable:
    case ModuleFileStatus::kNotPeModule:
        return false;
    default:
        return true;
    }
}

bool ListTree(const std::string& root, TreeListing& listing, std::string& error) {
    listing = TreeListing{};
    std::error_code code;
    // The resolved root serves only to judge where links lead. The walk itself uses the root as
    // given, so the stored paths keep the caller's spelling.
    const fs::path real_root = fs::canonical(root, code);
    if (code) {
        error = root + ": " + code.message();
        return false;
    }
    // Folder by folder, so that one that cannot be listed is known by name.
    std::vector<fs::path> folders = {fs::path(root)};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        const std::string folder_relative = folder.lexically_relative(root).generic_string();
        fs::directory_iterator walk(folder, code);
        if (code) {
            // The root's own relative name is "."; without its listing there is nothing to
            // compare, so this fails the call. A subfolder is only noted and the walk goes on.
            if (folder_relative == ".") {
                error = root + ": " + code.message();
                return false;
            }
            listing.unreadable.push_back({folder_relative, code.message()});
            continue;
        }
        for (const fs::directory_iterator end; walk != end; walk.increment(code)) {
            const fs::directory_entry& entry = *walk;
            const std::string relative = entry.path().lexically_relative(root).generic_string();
            std::error_code status_code;
            // Links are checked first because is_directory would follow them. Linked folders are
            // not entered, so a link to a parent cannot make the walk endless; a link to a file
            // inside the root is listed under its own name.
            if (entry.is_symlink(status_code)) {
                const fs::path target = fs::canonical(entry.path(), status_code);
                if (status_code) {
                    listing.skipped.push_back({relative, "a link to nothing"});
                } else if (!IsInside(target, real_root)) {
                    listing.skipped.push_back({relative, "a link out of the folder, not followed"});
                } else if (fs::is_directory(target, status_code)) {
                    listing.skipped.push_back({relative, "a link to a folder, not followed"});
                } else {
                    AddFile(listing, relative, entry.path().string());
                }
            } else if (entry.is_directory(status_code)) {
                folders.push_back(entry.path());
            } else {
                AddFile(listing, relative, entry.path().string());
            }
        }
        // A failed increment turns the iterator into the end, so the loop stops as if it were done
        // and only the code tells the difference. Files listed before that are kept.
        if (code) {
            listing.unreadable.push_back({folder_relative == "." ? "" : folder_relative,
                                          "the listing stopped early: " + code.message()});
        }
    }
    return true;
}

std::vector<FolderPair> PairTrees(const TreeListing& tree1, const TreeListing& tree2) {
    struct Group {
        std::vector<const TreeFile*> side[2];
    };
    // The map sorts the groups by folded name, so the order in which the system listed the files
    // does not matter.
    std::map<std::string, Group> groups;
    for (const TreeFile& file : tree1.files) {
        groups[FoldAsciiCase(file.relative)].side[0].push_back(&file);
    }
    for (const TreeFile& file : tree2.files) {
        groups[FoldAsciiCase(file.relative)].side[1].push_back(&file);
    }
    std::vector<FolderPair> pairs;
    for (auto& [key, group] : groups) {
        std::vector<std::pair<const TreeFile*, const TreeFile*>> matches;
        if (group.side[0].size() <= 1 && group.side[1].size() <= 1) {
            matches.emplace_back(group.side[0].empty() ? nullptr : group.side[0][0],
                                 group.side[1].empty() ? nullptr : group.side[1][0]);
        } else {
            // Two names that differ in case only: exact spelling decides.
            std::map<std::string, std::pair<const TreeFile*, const TreeFile*>> exact;
            for (const TreeFile* file : group.side[0]) {
                exact[file->relative].first = file;
            }
            for (const TreeFile* file : group.side[1]) {
                exact[file->relative].second = file;
            }
            for (const auto& [name, match] : exact) {
                matches.push_back(match);
            }
        }
        for (const auto& [file1, file2] : matches) {
            FolderPair pair;
            pair.file1 = file1;
            pair.file2 = file2;
            pair.relative = file1 != nullptr ? file1->relative : file2->relative;
            const TreeFile* files[2] = {file1, file2};
            const TreeListing* trees[2] = {&tree1, &tree2};
            // The first side with a reason wins. A file absent on one side may merely lie in a
            // folder that could not be read, so an image is then reported as unreadable, not as
            // added or removed. Each match has at least one file, so the other side is not null
            // here.
            for (int side = 0; side < 2 && pair.reason.empty(); ++side) {
                const std::string in_folder = std::string("in folder ") + (side == 0 ? "1" : "2") + ": ";
                if (files[side] != nullptr && files[side]->status == ModuleFileStatus::kUnreadable) {
                    pair.reason = in_folder + UnreadableReason(files[side]->path);
                } else if (const TreeSkip* folder =
                               files[side] == nullptr && IsPeImage(files[1 - side]->status)
                                   ? UnreadableFolderOf(*trees[side], pair.relative)
                                   : nullptr) {
                    pair.reason = in_folder + (folder->relative.empty() ? "the folder" : folder->relative) +
                                  ": " + folder->reason;
                }
            }
            if (!pair.reason.empty()) {
                pair.status = PairStatus::kUnreadable;
                pairs.push_back(std::move(pair));
                continue;
            }
            const bool pe1 = file1 != nullptr && IsPeImage(file1->status);
            const bool pe2 = file2 != nullptr && IsPeImage(file2->status);
            // This comes before the test for a lone file, so a file that is no image is skipped
            // even when only one folder has it.
            if (!pe1 && !pe2) {
                pair.status = PairStatus::kSkipped;
            } else if (file1 == nullptr || file2 == nullptr) {
                pair.status = file1 == nullptr ? PairStatus::kAdded : PairStatus::kRemoved;
            } else {
                const varbek::pe::ImageKind kind1 = file1->kind;
                const varbek::pe::ImageKind kind2 = file2->kind;
                // Kinds are held against each other only when both are known; otherwise the pair
                // goes on to the comparison.
                const bool known = kind1 != varbek::pe::ImageKind::kNone && kind2 != varbek::pe::ImageKind::kNone;
                pair.status = known && kind1 != kind2 ? PairStatus::kKindsDiffer : PairStatus::kCompared;
            }
            pairs.push_back(std::move(pair));
        }
    }
    return pairs;
}

bool PathOrderLess(const std::string& a, const std::string& b) {
    const std::string folded_a = FoldAsciiCase(a);
    const std::string folded_b = FoldAsciiCase(b);
    // Names equal but for case are ordered by exact spelling, so two different paths never tie.
    return folded_a != folded_b ? folded_a < folded_b : a < b;
}

const char* PairStatusText(PairStatus status) {
    // The words stand in the order of the PairStatus values, which index them; both must change
    // together. A value out of range gives an empty text.
    static const char* const kWords[kPairStatusCount] = {"compared", "failed", "added", "removed", "kinds differ",
                                                         "skipped", "unreadable", "missing"};
    const auto index = static_cast<int>(status);
    return index >= 0 && index < kPairStatusCount ? kWords[index] : "";
}
