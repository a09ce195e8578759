/*
 * Turns a bus error inside one of two mapped files into a short message and exit code 1. The
 * constructor records both address ranges with their ready-made messages and then installs the
 * handler; the destructor puts the former handler back before it clears the ranges. Ranges and
 * former handler are globals, since a signal handler is passed no object of ours, so only one
 * guard may live at a time.
 */
#include "read_guard.h"

#if defined(_WIN32)

ReadGuard::ReadGuard(const CompareContext&, const std::string&, const std::string&) {}
ReadGuard::~ReadGuard() = default;

#else

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "tool/tool.h"

namespace {

// What the handler needs, prepared beforehand: it may only call async-signal-safe functions.
struct GuardedView {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char message[512] = {};
    std::size_t length = 0;
};

GuardedView g_views[2];
struct sigaction g_previous {};

void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (const GuardedView& view : g_views) {
        if (view.begin <= address && address < view.end) {
            [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, view.message, view.length);
            // Not exit, which would run exit handlers and flush streams from within a signal
            // handler.
            _exit(1);
        }
    }
    // Not a fault in a guarded view: let the previous disposition deal with it.
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    // SIGBUS is blocked while its handler runs, so the raised one takes effect once the handler
    // returns.
    raise(signal);
}

void Prepare(GuardedView& view, const MappedFile* file, const std::string& name) {
    view = GuardedView{};
    if (file == nullptr || file->view == nullptr) {
        return;
    }
    // The whole mapping, up to the end of its last page, faults once the file is shorter.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    view.begin = reinterpret_cast<std::uintptr_t>(file->view);
    // Rounded up to whole pages: with 4096-byte pages, a file of 5000 bytes has 8192 guarded.
    view.end = view.begin + (std::uintptr_t{file->file_size} + page - 1) / page * page;
    const int length = std::snprintf(view.message, sizeof view.message, "%.*s: %s changed while reading\n",
                                     static_cast<int>(kToolName.size()), kToolName.data(), name.c_str());
    // snprintf returns the length it wanted, so a long file name must be capped at the 511
    // characters stored.
    view.length = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof view.message - 1);
}

}  // namespace

ReadGuard::ReadGuard(const CompareContext& context, const std::string& file1, const std::string& file2) {
    Prepare(g_views[0], context.file1, file1);
    Prepare(g_views[1], context.file2, file2);
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}

ReadGuard::~ReadGuard() {
    sigaction(SIGBUS, &g_previous, nullptr);
    g_views[0] = GuardedView{};
    g_views[1] = GuardedView{};
}

#endif
