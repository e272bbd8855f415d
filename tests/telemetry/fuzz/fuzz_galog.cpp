// galog.json as found on disk: whatever it holds, the day check and the version update answer and
// leave a file the next run reads as its own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "telemetry/Galog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        std::string f = (std::filesystem::temp_directory_path() / "kestrix-fuzz-galog-XXXXXX").string();
        if (!mkdtemp(f.data()))
            __builtin_trap();
        return f;
    }();
    const std::string path = GalogPath(folder);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    GalogCheckNewDay(folder, {2026, 12, 15});
    // The file just written holds today: the same day is no longer new.
    if (GalogCheckNewDay(folder, {2026, 12, 15}))
        __builtin_trap();
    const int first = GalogUpdateVersion(folder, "1.0.0.3");
    if (first < 0 || first > 2)
        __builtin_trap();
    if (GalogUpdateVersion(folder, "1.0.0.3") != 2)
        __builtin_trap();
    return 0;
}
