// The command line and the language choice of a run without the window.

#include <gtest/gtest.h>

#include "app/EntryCommandLine.h"
#include "app/QuietExitStatus.h"
#include "session/LanguageChoice.h"

namespace {

// One command line and whether it must turn on debug mode.
struct SDebugCase {
    std::vector<std::string> vecArgs;
    bool bDebug;
};

TEST(EntryCommandLine, DebugOnlyWhenTheWholeLineIsTheWord) {
    // Only a single argument that is exactly "debug" counts. Another letter case, a trailing
    // space, extra arguments before or after, or no argument at all leave bDebug false, and none
    // of them is an error.
    const SDebugCase cases[] = {
        {{"debug"}, true},       {{"DEBUG"}, false},  {{"Debug"}, false}, {{"debug", "x"}, false},
        {{"x", "debug"}, false}, {{"debug "}, false}, {{}, false},        {{"--quiet", "debug"}, false},
    };
    for (const SDebugCase& c : cases) {
        // The second argument is the base a relative --dir is resolved against (see QuietOptions).
        // These lines give no --dir.
        const app::SEntryCommandLine line = app::ParseEntryCommandLine(c.vecArgs, "/here");
        std::string strShown;
        // Brackets show each argument's bounds in the failure message, so trailing spaces and
        // empty lists stay visible.
        for (const auto& a : c.vecArgs)
            strShown += "[" + a + "]";
        EXPECT_EQ(line.bDebug, c.bDebug) << strShown;
        EXPECT_TRUE(line.strError.empty()) << strShown;
    }
}

TEST(EntryCommandLine, QuietOptions) {
    // The relative --dir is joined to the base and normalised: "inst/../Apps/" under "/home/u"
    // becomes "/home/u/Apps", with the ".." removed and the trailing slash dropped.
    app::SEntryCommandLine line = app::ParseEntryCommandLine(
        {"--quiet", "--dir=inst/../Apps/", "--lang=zh-tw", "--start", "word"}, "/home/u");
    EXPECT_TRUE(line.strError.empty()) << line.strError;
    EXPECT_TRUE(line.bQuiet);
    EXPECT_EQ(line.quiet.strDir, "/home/u/Apps");
    EXPECT_EQ(line.quiet.strLang, "zh-tw");
    EXPECT_TRUE(line.quiet.bStart);
    EXPECT_FALSE(line.bNoTelemetry);

    line = app::ParseEntryCommandLine({"--quiet", "--no-telemetry"}, "/home/u");
    EXPECT_TRUE(line.strError.empty()) << line.strError;
    EXPECT_TRUE(line.bNoTelemetry);

    // Without --quiet the options are still parsed. An absolute folder keeps its root and loses
    // doubled and trailing slashes.
    line = app::ParseEntryCommandLine({"--dir=/opt/x//"}, "/home/u");
    EXPECT_EQ(line.quiet.strDir, "/opt/x");
    EXPECT_FALSE(line.bQuiet);  // a run without the window is unattended all the same
}

TEST(EntryCommandLine, RefusedLines) {
    // Each line is refused: an empty --dir value, an unknown or upper-case language code, a
    // misspelt option, --dir without "=", and values given to flags that take none.
    const std::vector<std::vector<std::string>> refused = {
        {"--dir="},          {"--lang=xx"}, {"--lang=EN"}, {"--quite"}, {"--dir"}, {"--quiet", "--start=now"},
        {"--no-telemetry=1"}};
    for (const auto& vecArgs : refused) {
        EXPECT_FALSE(app::ParseEntryCommandLine(vecArgs, "/").strError.empty()) << vecArgs.front();
    }
}

TEST(LanguageChoice, WindowsLanguageIdentifiers) {
    // Each pair is a language identifier and the index LanguageIndexOfLangId must give for it.
    // Several identifiers, among them 0 and 0x0400, are expected to fall back to index 0.
    const std::pair<uint16_t, int> cases[] = {{1033, 0},  {11273, 0}, {1041, 1},  {2052, 2},  {20490, 3},
                                              {3079, 4},  {5132, 5},  {1046, 7},  {1025, 8},  {3076, 10},
                                              {2066, 11}, {2067, 12}, {1086, 17}, {1053, 18}, {1029, 19},
                                              {14337, 0}, {0, 0},     {0x0400, 0}};
    for (const auto& [nLangId, nIndex] : cases)
        EXPECT_EQ(session::LanguageIndexOfLangId(nLangId), nIndex) << nLangId;
}

TEST(LanguageChoice, TheProductsListLimitsTheChoice) {
    // An empty product list offers all 20 languages.
    EXPECT_EQ(session::OfferedLanguageCodes({}).size(), 20u);
    // The result follows its own order, not the list's: "de" comes first in the argument, yet "ja"
    // comes first in the result.
    const std::vector<std::string> offered = session::OfferedLanguageCodes({"de", "xx", "ja"});
    EXPECT_EQ(offered, (std::vector<std::string>{"ja", "de"}));  // box order, unknown codes dropped

    EXPECT_EQ(session::ChooseStartupLanguage(4, offered), 4);  // German is offered
    EXPECT_EQ(session::ChooseStartupLanguage(5, offered), 1);  // French is not: the box's first
    EXPECT_EQ(session::ChooseStartupLanguage(5, {}), 5);       // an empty box keeps the index
    EXPECT_EQ(session::LanguageEventName(10), "ChineseTrad");
    EXPECT_EQ(session::LanguageEventName(20), "English");
}

TEST(QuietExitStatus, DownloadResultsKeepTheirNumber) {
    // Codes 6 through 14 pass through unchanged as the exit status.
    for (int nCode = 6; nCode <= 14; ++nCode)
        EXPECT_EQ(app::DownloadFailureExit(nCode), nCode);
    // Codes outside that band, zero and negative ones included, all become kExitDownloadOther.
    for (intptr_t nCode : {0, 1, 2, 5, 15, -1})
        EXPECT_EQ(app::DownloadFailureExit(nCode), app::kExitDownloadOther);
}

}  // namespace
