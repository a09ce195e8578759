#include "progress.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The engine writes the word with single aligned stores while matching runs; read it likewise.
std::uint32_t ReadProgress(const ModuleRecord* module) {
    const auto* word = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const unsigned char*>(module) +
                                                              offsetof(ModuleRecord, progress));
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

// Rewrites one line on stderr with the percentage while it changes, until `done`.
void ReportProgress(const std::atomic<bool>& done, const ModuleRecord* module1) {
    std::uint32_t shown = 0xFFFFFFFF;
    while (!done.load()) {
        const std::uint32_t progress = ReadProgress(module1);
        if (progress != shown) {
            std::fprintf(stderr, "\rcomparing %3u %%", static_cast<unsigned>(progress));
            std::fflush(stderr);
            shown = progress;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fputs("\r               \r", stderr);
    std::fflush(stderr);
}

}  // namespace

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

void CompareWithProgress(CompareContext* context, bool show_progress) {
    if (!show_progress || context == nullptr || context->module1 == nullptr) {
        varbek_compare_start(context);
        return;
    }
    std::atomic<bool> done{false};
    std::thread reporter;
    // Without a thread (none can be had when memory runs short) the comparison runs unreported.
    try {
        reporter = std::thread(ReportProgress, std::cref(done), context->module1);
    } catch (const std::system_error&) {
        varbek_compare_start(context);
        return;
    }
    varbek_compare_start(context);
    done.store(true);
    reporter.join();
}
