/*
 * Turns the argument words after the program name into an SEntryCommandLine and supplies the two
 * usage texts. ParseEntryCommandLine first checks whether the words joined by single spaces are
 * exactly "debug"; if so it returns at once with only bDebug set. Otherwise it walks the words in
 * order, setting flags for bare options and splitting "name=value" options with TakeValue, each
 * value checked by the language or rate parser. The first refused word stops the walk and leaves
 * its message in strError; words not starting with "--" match no branch and are skipped.
 */
#include "app/EntryCommandLine.h"

#include <filesystem>

#include "download/RateText.h"
#include "session/LanguageChoice.h"

namespace app {

namespace {

// Joins with one space between words and none at the ends: {"debug"} gives "debug", {"debug","x"}
// gives "debug x" (no debug run), and an empty list gives an empty string.
std::string JoinWords(const std::vector<std::string>& vecArgs) {
    std::string strLine;
    for (size_t i = 0; i < vecArgs.size(); ++i) {
        if (i)
            strLine += ' ';
        strLine += vecArgs[i];
    }
    return strLine;
}

// Absolute, "/"-separated, without trailing separators (the product folder name is appended after
// one); "." and ".." parts resolved lexically.
std::string NormaliseFolder(const std::string& strDir, const std::string& strCurrentFolder) {
    // A relative folder is joined to strCurrentFolder first: with current "/home/u",
    // "opt/../apps/" becomes "/home/u/apps/" after lexically_normal and then "/home/u/apps".
    // Nothing is checked on disk.
    std::filesystem::path path(strDir);
    if (path.is_relative())
        path = std::filesystem::path(strCurrentFolder) / path;
    std::string strOut = path.lexically_normal().generic_string();
    // lexically_normal keeps a trailing separator when the input ended in one, hence the loop; the
    // size guard keeps a lone "/" for the root.
    while (strOut.size() > 1 && strOut.back() == '/')
        strOut.pop_back();
    return strOut;
}

// Matches only "name=" at the very start (rfind at 0 is a prefix test), so "--dir" without "=" or
// "--directory=x" are not taken. On a match strValue is everything after the "=", possibly empty.
bool TakeValue(const std::string& strArg, const std::string& strName, std::string& strValue) {
    if (strArg.rfind(strName + "=", 0) != 0)
        return false;
    strValue = strArg.substr(strName.size() + 1);
    return true;
}

}  // namespace

SEntryCommandLine ParseEntryCommandLine(const std::vector<std::string>& vecArgs,
                                        const std::string& strCurrentFolder) {
    SEntryCommandLine line;
    // Checked before any option so that "debug" alone returns without parsing; bQuiet and the
    // other flags stay false.
    line.bDebug = JoinWords(vecArgs) == "debug";
    if (line.bDebug)
        return line;

    // Later duplicates overwrite earlier values: "--dir=a --dir=b" keeps b.
    for (const std::string& strArg : vecArgs) {
        std::string strValue;
        if (strArg == "--quiet") {
            line.bQuiet = true;
        } else if (strArg == "--start") {
            line.quiet.bStart = true;
        } else if (strArg == "--no-telemetry") {
            line.bNoTelemetry = true;
        } else if (strArg == "--help" || strArg == "-h") {
            line.bHelp = true;
        } else if (TakeValue(strArg, "--dir", strValue)) {
            // Refused here rather than normalised, since an empty relative path joined to the
            // current folder would silently become the current folder.
            if (strValue.empty()) {
                line.strError = "--dir needs a folder";
                return line;
            }
            line.quiet.strDir = NormaliseFolder(strValue, strCurrentFolder);
        } else if (TakeValue(strArg, "--lang", strValue)) {
            // An empty optional from the lookup means the code is not in the language table;
            // whether the product offers it is checked later by the host.
            if (!session::LanguageIndexOfCode(strValue)) {
                line.strError = "unknown language code \"" + strValue + "\"";
                return line;
            }
            line.quiet.strLang = strValue;
        } else if (TakeValue(strArg, "--limit-rate", strValue)) {
            // ParseByteRate writes straight into nLimitRate; a failure ends the whole parse with
            // this message.
            if (!download::ParseByteRate(strValue, line.quiet.nLimitRate)) {
                line.strError = "--limit-rate needs a positive number of bytes per second";
                return line;
            }
        } else if (strArg.rfind("--", 0) == 0) {
            line.strError = "unknown option " + strArg;
            return line;
        }
    }
    return line;
}

// The exit statuses listed here are the values of EQuietExit.
std::string EntryUsage() {
    return "usage: KestrixToolkitSetup.run [--quiet] [--dir=<folder>] [--lang=<code>] [--start]\n"
           "                                [--no-telemetry]\n"
           "       KestrixToolkitSetup.run debug\n"
           "Without --quiet the installer window asks for everything; without a display nothing is\n"
           "installed.\n"
           "Needs: glibc 2.34 or newer, GTK 3, OpenSSL 3, libcurl 4, and X11 or Wayland for the window\n"
           "  --quiet         install without asking; progress and stages on standard output\n"
           "  --dir=<folder>  installation path (the product folder is added unless named)\n"
           "  --lang=<code>   interface language: en ja zh-cn es de fr ru pt ar it zh-tw ko nl\n"
           "                  id tr hi th my se cz\n"
           "  --start         start the product after installing it\n"
           "  --limit-rate=<bytes/s>  cap the download's total rate (k, m, g: powers of 1024)\n"
           "  --no-telemetry  send no analytics or reports in this run (the stored choice of the\n"
           "                  improvement plan box otherwise decides)\n"
           "  --help          this text\n"
           "  debug           (alone) show the start-up texts and the log on standard output\n"
           "Exit statuses of --quiet:\n"
           "   0  installed (or the package is ready)\n"
           "   1  failed otherwise\n"
           "   2  bad command line, or no display without --quiet\n"
           "   3  the product is running\n"
           "   4  the installation folder cannot be created\n"
           "   5  not enough disk space\n"
           "   6-14  the download failed with that result (9 no network, 10 no progress, ...)\n"
           "  15  the download failed otherwise\n"
           "  16  the installer failed its verification\n"
           "  17  the product installer timed out or failed\n"
           "  18  cancelled (Ctrl-C or SIGTERM); a partial download resumes on the next run\n"
           "  19  another copy of this installer is running\n";
}

// Names only the options of a plain quiet run; the full list is left to --help.
std::string NoWindowUsage() {
    return "KestrixToolkitSetup: no display for the installer window; nothing was installed.\n"
           "To install without the window: KestrixToolkitSetup.run --quiet [--dir=<folder>] "
           "[--lang=<code>] [--start]\n"
           "More: KestrixToolkitSetup.run --help\n";
}

}  // namespace app
