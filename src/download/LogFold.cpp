/*
 * Folds identical log lines so a repeating message costs at most one line a second. The first
 * occurrence is logged at once, repeats within a second of the last written copy are only counted,
 * and the next call past that second writes the count. All state is one global map under one
 * mutex. When 64 distinct lines are tracked, a new line first writes every pending count and
 * empties the map. FlushFoldedLines does the same at the end.
 */
#include "download/LogFold.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "log/Logging.h"

namespace download {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFoldPeriod = std::chrono::seconds(1);
// Distinct lines followed at once; more are flushed and forgotten.
constexpr size_t kMaxFolded = 64;

struct SFolded {
    Clock::time_point lastWritten;
    long long nUnwritten = 0;  // occurrences since the last written line
};

std::mutex g_mutex;
std::unordered_map<std::string, SFolded> g_lines;

void WriteRepeated(const std::string& strLine, long long n) {
    LOG(INFO) << strLine << " ... repeated " << n << " times";
}

}  // namespace

void LogFolded(const std::string& strLine) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(g_mutex);
    auto it = g_lines.find(strLine);
    if (it == g_lines.end()) {
        if (g_lines.size() >= kMaxFolded) {
            for (const auto& [line, folded] : g_lines)
                if (folded.nUnwritten > 0)
                    WriteRepeated(line, folded.nUnwritten);
            g_lines.clear();
        }
        g_lines.emplace(strLine, SFolded{now, 0});
        LOG(INFO) << strLine;
        return;
    }
    SFolded& folded = it->second;
    // Inside the period the call is only counted; a later call past the period, an overflow of the
    // map or FlushFoldedLines writes it.
    if (now - folded.lastWritten < kFoldPeriod) {
        ++folded.nUnwritten;
        return;
    }
    if (folded.nUnwritten == 0) {
        // A quiet second ended the run: this one starts a new run.
        LOG(INFO) << strLine;
    } else {
        // The +1 counts this call too: three suppressed copies and this one give "repeated 4
        // times". A flush adds nothing, having no current copy.
        WriteRepeated(strLine, folded.nUnwritten + 1);
    }
    folded.nUnwritten = 0;
    folded.lastWritten = now;
}

void FlushFoldedLines() {
    std::lock_guard lock(g_mutex);
    for (const auto& [line, folded] : g_lines)
        if (folded.nUnwritten > 0)
            WriteRepeated(line, folded.nUnwritten);
    g_lines.clear();
}

}  // namespace download
