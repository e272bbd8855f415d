#pragma once
// The installer's interface language index, shared by the window, the telemetry and the probes.

#include <cstdint>

enum EnumLanguage : int32_t {
    Language_English = 0,
    Language_Japanese = 1,
    Language_ChineseSimplified = 2,
    Language_Spanish = 3,
    Language_German = 4,
    Language_French = 5,
    Language_Russian = 6,
    Language_Portuguese = 7,
    Language_Arabic = 8,
    Language_Italian = 9,
    Language_ChineseTraditional = 10,
    Language_Korean = 11,
    Language_Dutch = 12,
    Language_Indonesian = 13,
    Language_Turkish = 14,
    Language_Hindi = 15,
    Language_Thai = 16,
    Language_Malay = 17,
    Language_Swedish = 18,
    Language_Czech = 19,
};
