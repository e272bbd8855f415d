// kestrix-sign as a maker runs it: exit statuses and printed messages.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/Process.h"
#include "support/TempDir.h"
#include "system/Signature.h"
#include "testca/TestCa.h"

namespace fs = std::filesystem;

namespace {

// Runs the built kestrix-sign tool as a child process and checks its exit statuses and printed
// text for three flows. The first makes a test CA, then signs, verifies and re-signs a file. The
// second shows that a time-stamp token lets an expired signer's file verify. The third is a table
// of bad usage (status 2) against runtime failures (status 1). Each helper call spawns a fresh
// process. The only state the steps share is the files they leave in the test's temporary
// directory, so the later steps depend on the earlier ones having written the CA and signed the
// file.
struct SRun {
    int nExit = -1;
    std::string strOut;
};

// Takes the first list by value, so the caller's base arguments stay unchanged; the result is that
// list followed by vecMore.
std::vector<std::string> Plus(std::vector<std::string> vecFirst, const std::vector<std::string>& vecMore) {
    vecFirst.insert(vecFirst.end(), vecMore.begin(), vecMore.end());
    return vecFirst;
}

// A spawn that fails is recorded by EXPECT and does not stop the test, so the run still returns
// with nExit left at its default of -1. Standard input is null, and the tool's exit status and
// captured output come back together in SRun.
SRun Tool(std::vector<std::string> vecArgs) {
    platform::SSpawnRequest request;
    request.strProgram = KESTRIX_SIGN_TOOL;
    request.vecArgs = std::move(vecArgs);
    request.bStdinNull = true;
    SRun run;
    EXPECT_TRUE(platform::RunAndCapture(request, 60000, run.strOut, run.nExit));
    return run;
}

TEST(SignToolTest, MakesACaSignsAndVerifiesAsTheInstallerDoes) {
    CTempDir dir;
    const std::string strCa = (dir / "ca").string();
    ASSERT_EQ(Tool({"make-test-ca", strCa}).nExit, 0);
    for (const char* pFile : {testca::kCaFile, testca::kSignerKeyFile, testca::kSignerCertFile,
                              testca::kExpiredCertFile, testca::kForeignCaFile}) {
        EXPECT_TRUE(fs::exists(fs::path(strCa) / pFile)) << pFile;
    }
    // The generated signer key must not be group-readable; a mode such as 0640 would leave
    // group_read set and fail this check.
    EXPECT_EQ(fs::status(fs::path(strCa) / testca::kSignerKeyFile).permissions() & fs::perms::group_read,
              fs::perms::none);
    const std::string strFile = (dir / "Setup_1.run").string();
    std::ofstream(strFile) << "installer bytes";
    const std::string strKey = strCa + "/" + testca::kSignerKeyFile;
    const std::string strCert = strCa + "/" + testca::kSignerCertFile;
    const std::string strBundle = strCa + "/" + testca::kCaFile;
    const std::string strForeign = strCa + "/" + testca::kForeignCaFile;

    // Verifying before any signature is written must give exit 1 and exactly the installer's "not
    // signed" text, including the quoted path.
    SRun unsignedRun = Tool({"verify", "--ca", strBundle, strFile});
    EXPECT_EQ(unsignedRun.nExit, 1);
    EXPECT_EQ(unsignedRun.strOut, "The file \"" + strFile + "\" is not signed.\n");

    ASSERT_EQ(Tool({"sign", "--key", strKey, "--cert", strCert, strFile}).nExit, 0);
    SRun good = Tool({"verify", "--ca", strBundle, strFile});
    EXPECT_EQ(good.nExit, 0);
    // Only the first line is compared: find('\n') + 1 cuts the output just after the first
    // newline, and the lines that follow vary with the time.
    EXPECT_EQ(good.strOut.substr(0, good.strOut.find('\n') + 1),
              "The file \"" + strFile + "\" is signed and the signature was verified.\n");
    // With no time-stamp token, verify reports that it judged the signature at the current time.
    EXPECT_NE(good.strOut.find("\njudged at "), std::string::npos) << good.strOut;
    EXPECT_NE(good.strOut.find(" (current time)\n"), std::string::npos) << good.strOut;
    EXPECT_EQ(Tool({"verify", "--signer", testca::kSignerName, "--ca", strBundle, strFile}).nExit, 0);

    // The signature is valid but chains to a CA outside the foreign bundle, so it is rejected as
    // untrusted rather than as malformed.
    SRun foreign = Tool({"verify", "--ca", strForeign, strFile});
    EXPECT_EQ(foreign.nExit, 1);
    EXPECT_EQ(foreign.strOut.substr(0, foreign.strOut.find('\n') + 1),
              "The signature is present, but not trusted.\n");
    EXPECT_EQ(Tool({"verify", "--ca", strBundle, "--signer", "Somebody", strFile}).nExit, 1);

    // Re-signing with another signer replaces the signature.
    ASSERT_EQ(Tool({"sign", "--key", strCa + "/" + testca::kForeignKeyFile, "--cert",
                    strCa + "/" + testca::kForeignCertFile, strFile})
                  .nExit,
              0);
    // After the re-signing above, only the foreign bundle accepts the file. The original bundle
    // now fails, which shows the old signature was replaced and not kept beside the new one.
    EXPECT_EQ(Tool({"verify", "--ca", strForeign, strFile}).nExit, 0);
    EXPECT_EQ(Tool({"verify", "--ca", strBundle, strFile}).nExit, 1);
}

// An expired signer's package signed with a token from the test CA's authority, stamped while the
// certificate was valid, verifies; verify says which time it judged at.
TEST(SignToolTest, TimeStampedSignaturesOutliveTheirCertificate) {
    CTempDir dir;
    const std::string strCa = (dir / "ca").string();
    ASSERT_EQ(Tool({"make-test-ca", strCa}).nExit, 0);
    const std::string strFile = (dir / "Setup_1.run").string();
    std::ofstream(strFile) << "installer bytes";
    const std::string strBundle = strCa + "/" + testca::kCaFile;
    // The days are halved with integer division before scaling, so the result is a whole number of
    // days; validity bounds of -60 and -20 days would give now minus 40 * 86400 seconds.
    const long long nWhileValid = static_cast<long long>(std::time(nullptr)) +
                                  (testca::kExpiredFromDays + testca::kExpiredToDays) / 2 * 86400;
    const std::vector<std::string> vecExpired = {"sign", "--key", strCa + "/" + testca::kExpiredKeyFile,
                                                 "--cert", strCa + "/" + testca::kExpiredCertFile};

    ASSERT_EQ(Tool(Plus(vecExpired, {strFile})).nExit, 0);
    EXPECT_EQ(Tool({"verify", "--ca", strBundle, strFile}).nExit, 1);

    ASSERT_EQ(Tool(Plus(vecExpired, {"--tsa-key", strCa + "/" + testca::kTsaKeyFile, "--tsa-cert",
                                     strCa + "/" + testca::kTsaCertFile, "--tsa-time",
                                     std::to_string(nWhileValid), strFile}))
                  .nExit,
              0);
    SRun stamped = Tool({"verify", "--ca", strBundle, strFile});
    EXPECT_EQ(stamped.nExit, 0) << stamped.strOut;
    // The token time given with --tsa-time must come back in the output in the same UTC text form,
    // marked as coming from the time-stamp.
    EXPECT_NE(stamped.strOut.find("judged at " + FuntionImpl::UtcTimeText(nWhileValid) + " (time-stamp)"),
              std::string::npos)
        << stamped.strOut;
    // Half a time-stamping authority is bad usage.
    EXPECT_EQ(Tool(Plus(vecExpired, {"--tsa-key", strCa + "/" + testca::kTsaKeyFile, strFile})).nExit, 2);
}

TEST(SignToolTest, BadUsageAndFailuresHaveTheirExitStatus) {
    CTempDir dir;
    const std::string strFile = (dir / "x.run").string();
    std::ofstream(strFile) << "x";
    // Usage errors exit with 2 and runtime failures with 1: a missing CA file for verify counts as
    // usage, but missing key and certificate files for sign count as a failure.
    struct SCase {
        std::vector<std::string> vecArgs;
        int nExit;
    } cases[] = {
        {{}, 2},
        {{"frobnicate", strFile}, 2},
        {{"verify", strFile}, 2},
        {{"verify", "--ca"}, 2},
        {{"verify", "--ca", (dir / "missing.pem").string(), strFile}, 2},
        {{"sign", "--key", "k.pem", strFile}, 2},
        {{"sign", "--key", "k.pem", "--cert", "c.pem", strFile, strFile}, 2},
        {{"sign", "--key", (dir / "missing.pem").string(), "--cert", (dir / "missing.pem").string(), strFile},
         1},
        {{"make-test-ca"}, 2},
    };
    // The arguments are joined with spaces only for the failure message, so a broken case can be
    // told apart from the others.
    for (const auto& c : cases) {
        std::string strLine;
        for (const auto& s : c.vecArgs) {
            strLine += s + " ";
        }
        EXPECT_EQ(Tool(c.vecArgs).nExit, c.nExit) << strLine;
    }
}

}  // namespace
