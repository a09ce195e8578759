/*
 * Runs the comparison on the calling thread while a second thread polls module 1's progress word
 * every 10 ms and redraws one stderr line when it changes. An atomic flag tells that thread to
 * stop, and it is joined before the call returns.
 */
#include "progress.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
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

}  // namespace

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

void CompareWithProgress(CompareContext* context, bool show_progress) {
    // Without a module 1 record there is nothing to poll, but the engine is called all the same.
    if (!show_progress || context == nullptr || context->module1 == nullptr) {
        varbek_compare_start(context);
        return;
    }
    std::atomic<bool> done{false};
    const ModuleRecord* module1 = context->module1;
    std::thread reporter([&done, module1] {
        // A value no percentage takes, so the first reading is shown even if it is 0.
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
    });
    varbek_compare_start(context);
    done.store(true);
    // The thread uses done by reference, so it must have ended before this frame goes.
    reporter.join();
}
