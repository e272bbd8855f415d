#pragma once
// What every fuzz target shares: a quiet program log and a way to stop on a broken promise.

#include <cstddef>
#include <cstdint>
#include <string>

// Turns the program log off so the fuzzer's own output stays readable.
void QuietLog();

// A property the parsers promise; a broken one is a finding.
#define FUZZ_CHECK(cond)      \
    do {                      \
        if (!(cond))          \
            __builtin_trap(); \
    } while (0)

inline std::string AsText(const uint8_t* pData, size_t nSize) {
    return std::string(reinterpret_cast<const char*>(pData), nSize);
}
