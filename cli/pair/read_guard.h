// A module file truncated by another process while its view is mapped makes any read of the lost
// pages raise SIGBUS on POSIX systems. While a ReadGuard lives, such a fault inside one of the
// comparison's views ends the program with exit code 1 and "FILE changed while reading" instead of
// a crash. Windows refuses to truncate a mapped file, so there the guard does nothing.
#pragma once

#include <string>

#include "varbek.h"

class ReadGuard {
public:
    // Guards the views of both files of `context`; file1 and file2 name them in the message.
    ReadGuard(const CompareContext& context, const std::string& file1, const std::string& file2);
    ~ReadGuard();
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
};
