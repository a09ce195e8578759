// The hand-over of a pair's listings to the user's external text differ: temporary file names,
// the parameter template and the command line. Portable; the Win32 side writes the files and
// starts the process.
#pragma once

#include <cstddef>
#include <cstdint>

// Paths of the temp directory and of its files: at most 255 characters.
inline constexpr std::size_t kTempPathSize = 256;

// "TextDiff" "path" is read into 256 bytes, "params" into 512.
inline constexpr std::size_t kDifferPathSize = 256;
inline constexpr std::size_t kDifferParamsReadSize = 512;

// Expanded parameters: 511 characters as read, each placeholder of 3 characters replaced by a
// quoted path of at most 255, so 511 - 6 + 2 * 257 = 1019 characters always fit.
inline constexpr std::size_t kDifferParamsSize = 1024;

// The message when a listing file could not be created or written, filled with its path; the
// differ is then not started.
inline constexpr const char kListingNotWrittenFormat[] =
    "Can't write the listing file\r\n%s\r\nThe text differ was not started.";

// Bits of the result of ExpandDifferParams.
inline constexpr unsigned kDifferFileA = 1;
inline constexpr unsigned kDifferFileB = 2;

// Replaces the first "%%1" of params (a buffer of capacity bytes) by pathA in double quotes and the
// first "%%2" by pathB in double quotes. Both are found in the text as given, so a placeholder inside
// an inserted path stays as it is. Returns the bits of the replaced placeholders.
// Returns 0 and leaves params as it was when any of the three is missing, or when the result
// would not fit in capacity: an over-long expansion is refused, never cut.
unsigned ExpandDifferParams(char* params, std::size_t capacity, const char* pathA, const char* pathB);

// The temp directory for the program at modulePath: its folder followed by "Temp\". Returns the
// length, or 0 when the path has no backslash or the result would not fit in kTempPathSize - 1
// characters (out then holds an empty text).
std::size_t BuildTempDirectoryPath(const char* modulePath, char* out);

// The number in the temp file names: the millisecond tick counter shifted right by 7 bits and cut
// to 16, so it advances every 128 ms.
unsigned TempFileNumber(std::uint32_t tickCount);

// tempDirectory + "%uA.txt" (letter 'A') or "%uB.txt" (letter 'B') into out (kTempPathSize bytes).
// Returns false, out empty, when it would not fit in 255 characters.
bool BuildTempFilePath(const char* tempDirectory, unsigned number, char letter, char* out);

// "\"%s\" %s" with the differ's path and the expanded parameters, into out (capacity bytes).
// Returns false, out empty, when it would not fit.
bool BuildDifferCommandLine(const char* differPath, const char* params, char* out, std::size_t capacity);
