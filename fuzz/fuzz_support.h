// Lets a harness run code whose fatal paths call terminate: instead of
// ending the process, terminate throws, and the harness catches it.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "world/terminate.h"

struct TerminateCalled {
    int status;
};

[[noreturn]] inline void throwTerminateCalled(int status) {
    throw TerminateCalled{status};
}

constexpr int kNoTerminate = INT_MIN;

// Runs fn; returns the status terminate was called with, or kNoTerminate.
template <class Fn> int runGuarded(Fn fn) {
    terminateHook = throwTerminateCalled;
    try {
        fn();
    } catch (const TerminateCalled& called) {
        return called.status;
    }
    return kNoTerminate;
}

// Calls fn with each line of the input (without its newline), NUL-terminated
// in a buffer of exactly its size so that a read past the NUL is caught.
template <class Fn> void forEachLine(const uint8_t* data, size_t size, Fn fn) {
    const char* input = reinterpret_cast<const char*>(data);
    size_t start = 0;
    while (start <= size) {
        size_t end = start;
        while (end < size && input[end] != '\n')
            ++end;
        size_t length = end - start;
        std::unique_ptr<char[]> line(new char[length + 1]);
        if (length > 0) std::memcpy(line.get(), input + start, length);
        line[length] = '\0';
        fn(line.get());
        start = end + 1;
    }
}
