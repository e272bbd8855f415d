// The detail line's text from its figures, with the English pieces of the shipped skin.
#include <gtest/gtest.h>

#include "window/ProgressDetailText.h"

namespace {

using session::SProgressDetail;
using EKind = SProgressDetail::EKind;
using window::SDetailTexts;

// Fills every piece with a positional template, "%1" and "%2" taking the figures in their order.
// Each call returns a fresh set, so a test that edits one piece leaves the others as they are
// here.
SDetailTexts English() {
    SDetailTexts t;
    t.strSize = "%1 of %2 MB";
    t.strRate = "%1 MB/s";
    t.strRateKb = "%1 KB/s";
    t.strLeftSeconds = "about %1 s left";
    t.strLeftMinutes = "about %1 min left";
    t.strVerifying = "Verifying\u2026";
    t.strInstalling = "Installing\u2026";
    t.strRetrying = "Connection lost, retrying in %1 s";
    return t;
}

// Builds a Downloading detail from byte counts. The rate (bytes per second) and secondsLeft stay
// empty unless given, and the cases use that for figures not measured yet.
SProgressDetail Download(int64_t nDone, int64_t nTotal, std::optional<double> rate = {},
                         std::optional<int64_t> left = {}) {
    SProgressDetail d{EKind::Downloading};
    d.nDone = nDone;
    d.nTotal = nTotal;
    d.rate = rate;
    d.secondsLeft = left;
    return d;
}

// Byte counts become megabytes by this factor, so 10 * kMiB reads "10.0" and a rate of 1.0 * kMiB
// reads "1.0 MB/s".
constexpr int64_t kMiB = 1024 * 1024;

// The pieces join with " · " in the order size, rate, time left, and a missing figure drops its
// piece and its separator. Worked figures: 2.26 MiB/s rounds to "2.3 MB/s". 200 KiB/s is under one
// MiB/s and reads "200 KB/s". 10 bytes per second still reads "1 KB/s". 61 s goes up to "2 min". 0
// s still reads "1 s". A total of 0 drops the size and keeps the rate.
TEST(ProgressDetailText, DownloadFiguresAsAPersonReadsThem) {
    struct SCase {
        const char* name;
        SProgressDetail detail;
        const char* text;
    } cases[] = {
        {"before the rate is measured", Download(kMiB, 10 * kMiB), "1.0 of 10.0 MB"},
        {"rate, no estimate yet", Download(kMiB, 10 * kMiB, 2.26 * kMiB), "1.0 of 10.0 MB \u00B7 2.3 MB/s"},
        {"under a megabyte per second", Download(kMiB, 10 * kMiB, 200 * 1024.0, 46),
         "1.0 of 10.0 MB \u00B7 200 KB/s \u00B7 about 46 s left"},
        {"a trickle is never 0", Download(kMiB, 10 * kMiB, 10.0), "1.0 of 10.0 MB \u00B7 1 KB/s"},
        {"a minute or more in minutes", Download(0, 100 * kMiB, 1.0 * kMiB, 61),
         "0.0 of 100.0 MB \u00B7 1.0 MB/s \u00B7 about 2 min left"},
        {"the last second", Download(100 * kMiB, 100 * kMiB, 1.0 * kMiB, 0),
         "100.0 of 100.0 MB \u00B7 1.0 MB/s \u00B7 about 1 s left"},
        {"no length known", Download(5 * kMiB, 0, 1.0 * kMiB), "1.0 MB/s"},
    };
    // Every case uses the English pieces and the "en" code, so the decimal mark is a point.
    for (const SCase& c : cases)
        EXPECT_EQ(window::ProgressDetailText(c.detail, English(), "en"), c.text) << c.name;
}

// Each stage shows its own piece, and the retry countdown fills "%1" with nRetryInSeconds. The
// None kind gives an empty line.
TEST(ProgressDetailText, StagesAndTheCountdown) {
    SProgressDetail retrying{EKind::Retrying};
    retrying.nRetryInSeconds = 12;
    EXPECT_EQ(window::ProgressDetailText(retrying, English(), "en"), "Connection lost, retrying in 12 s");
    EXPECT_EQ(window::ProgressDetailText({EKind::Verifying}, English(), "en"), "Verifying\u2026");
    EXPECT_EQ(window::ProgressDetailText({EKind::Installing}, English(), "en"), "Installing\u2026");
    EXPECT_EQ(window::ProgressDetailText({EKind::None}, English(), "en"), "");
}

// A default SDetailTexts has no pieces, so every kind yields an empty string rather than bare
// figures. The downloading detail here also carries a time left of 1 s, which the partial skin
// below uses.
TEST(ProgressDetailText, ASkinWithoutThePiecesShowsNothingExtra) {
    SProgressDetail retrying{EKind::Retrying};
    retrying.nRetryInSeconds = 3;
    for (const SProgressDetail& d : {Download(kMiB, 2 * kMiB, 1.0 * kMiB, 1), retrying,
                                     SProgressDetail{EKind::Verifying}, SProgressDetail{EKind::Installing}})
        EXPECT_EQ(window::ProgressDetailText(d, SDetailTexts{}, "en"), "");
    // A skin with only some pieces shows those.
    SDetailTexts some;
    some.strLeftSeconds = "%1 s";
    // Only strLeftSeconds is set, so that piece alone shows, with no separator before it.
    EXPECT_EQ(window::ProgressDetailText(Download(kMiB, 2 * kMiB, 1.0 * kMiB, 1), some, "en"), "1 s");
}

// The placeholders are positional, so a template that writes "%2" first gets the total first. The
// figures are still written for the given language code.
TEST(ProgressDetailText, TheOrderOfTheNumbersIsTheLanguages) {
    SDetailTexts hindiLike = English();
    hindiLike.strSize = "%2 MB \u092E\u0947\u0902 \u0938\u0947 %1";
    EXPECT_EQ(window::ProgressDetailText(Download(kMiB, 2 * kMiB), hindiLike, "hi"),
              "2.0 MB \u092E\u0947\u0902 \u0938\u0947 1.0");
    // A "%" the template means as such stays.
    SDetailTexts percent = English();
    // "%)" is not a placeholder and is copied as it stands.
    percent.strSize = "%1 / %2 MB (%)";
    EXPECT_EQ(window::ProgressDetailText(Download(kMiB, 2 * kMiB), percent, "en"), "1.0 / 2.0 MB (%)");
}

// LocalNumber rounds to the given number of decimals and writes the decimal mark of the language
// code. "de", "fr" and "ru" get a comma, while "en", "zh-cn" and "hi" get a point, and thousands
// are not grouped (1234.56 gives "1234.6"). 2.5 and 7.25 are exact in binary and go to the even
// digit ("2" and "7.2"). 0.05 with one decimal gives "0,1", and 48 gives "48,0".
TEST(LocalNumber, DecimalMarkAndDigitsOfTheLanguage) {
    struct SCase {
        const char* code;
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {"en", 3.14159, 1, "3.1"},
        {"zh-cn", 1234.56, 1, "1234.6"},
        {"de", 3.14159, 1, "3,1"},
        {"fr", 0.05, 1, "0,1"},
        {"ru", 48, 1, "48,0"},
        {"cz", 2.5, 0, "2"},
        {"ja", 12, 0, "12"},
        {"hi", 7.25, 1, "7.2"},
        {"ar", 12.4, 1, "\u0661\u0662\u066B\u0664"},
        {"ar", 907, 0, "\u0669\u0660\u0667"},
    };
    // A failure names the code and the value of its row.
    for (const SCase& c : cases)
        EXPECT_EQ(window::LocalNumber(c.value, c.decimals, c.code), c.text) << c.code << " " << c.value;
}

}  // namespace
