#pragma once
// Configures the program log: easylogging++'s "default" logger, information level, lines
// "%datetime--[Thread](%thread) %msg" to the log file and to standard output, every other setting
// at the library's default.

#include <string>

namespace runlog {

inline constexpr const char* kLogLineFormat = "%datetime--[Thread](%thread) %msg";

enum class ELogTarget {
    FileAndStdout,  // the log file and standard output
    StderrOnly,     // the file could not be created: standard error only
};

// A log file that cannot be created (missing folder, no permission, read-only disk) leaves the
// log on standard error only, with one line that says why; nothing else changes.
ELogTarget ConfigureProgramLog(const std::string& strLogFilePath);

// True once ConfigureProgramLog has run: lines written before go nowhere a reader would look.
bool IsProgramLogConfigured();

}  // namespace runlog
