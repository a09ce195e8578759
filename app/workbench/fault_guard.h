// Runs a call so that a processor fault or any other structured exception raised inside it ends in
// a failure result instead of ending the program.
#pragma once

// Calls fn(arg). Returns true when it returned normally, false when a structured exception (an
// access violation, a division by zero, an illegal instruction, ...) was raised inside it; the call
// is then abandoned where it faulted. C++ exceptions pass through untouched. Any thread may use it,
// and guards may nest.
bool RunGuarded(void (*fn)(void*), void* arg);

// Calls the callable under the guard; true when it returned normally.
template <class F>
bool Guarded(F&& f) {
    return RunGuarded([](void* p) { (*static_cast<F*>(p))(); }, &f);
}
