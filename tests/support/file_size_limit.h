// A file size limit for the duration of a scope (POSIX): every write past it fails with EFBIG, as a
// full disk would make it fail, while the code under test runs its real write steps. SIGXFSZ is
// ignored meanwhile so that the failure comes back as an error instead of ending the process.
#pragma once

#ifndef _WIN32

#include <csignal>
#include <sys/resource.h>

namespace varbek::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace varbek::test

#endif
