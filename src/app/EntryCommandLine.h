#pragma once
// The installer's command line. "debug" alone (the words after the program name, exactly) makes
// the start-up texts and the log's copy visible on standard output; anything else with it is no
// debug run. The unattended options:
//   --quiet           install without asking, on the terminal (without it the window asks)
//   --dir=<folder>    the installation path box (relative folders are taken from the current one)
//   --lang=<code>     the interface language by its code ("en", "ja", "zh-cn", ...)
//   --start           start the installed product afterwards, as "Use Now" would
//   --no-telemetry    send no analytics or reports in this run, whatever the user agreed to
//   --help            the usage text
// Other words are ignored, as the window ignores them; an unknown "--" option is refused.

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct SQuietOptions {
    std::string strDir;   // empty: the default installation path
    std::string strLang;  // empty: the user's interface language
    bool bStart = false;
    int64_t nLimitRate = 0;  // bytes per second over a download's connections; 0: no cap
};

struct SEntryCommandLine {
    bool bDebug = false;
    bool bQuiet = false;  // --quiet was given
    bool bHelp = false;
    bool bNoTelemetry = false;
    SQuietOptions quiet;
    std::string strError;  // non-empty: the command line is refused (exit status 2)
};

// The arguments after the program name.
SEntryCommandLine ParseEntryCommandLine(const std::vector<std::string>& vecArgs,
                                        const std::string& strCurrentFolder);

// The usage with the exit statuses (--help).
std::string EntryUsage();
// What a start without --quiet says when no window can be shown (exit status 2).
std::string NoWindowUsage();

}  // namespace app
