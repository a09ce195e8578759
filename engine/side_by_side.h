// Two independent pieces of work at once: the second on a thread of its own while the first runs on
// the calling thread. Without a second thread they run one after the other, with the same outcome.
// An exception of either reaches the caller once both have ended.
#pragma once

#include <exception>
#include <system_error>
#include <thread>

namespace varbek {

template <typename First, typename Second>
void run_side_by_side(First first, Second second) {
    std::exception_ptr failure;
    std::thread other;
    try {
        other = std::thread([&] {
            try {
                second();
            } catch (...) {
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        second();
    }
    try {
        first();
    } catch (...) {
        if (other.joinable()) {
            other.join();
        }
        throw;
    }
    if (other.joinable()) {
        other.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace varbek
