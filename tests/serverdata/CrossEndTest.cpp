// The cross-end id check: the id of a file name, the reply, the names that become paths, and the
// thread against a local update server.
#include <gtest/gtest.h>

#include "ServerDataRig.h"
#include "config/CrossEndCheck.h"
#include "support/RecordingEventSink.h"
#include "system/OsNames.h"

namespace {

const char kTwoGoodOneBad[] = R"({"status":200,"data":[
  {"pid":11,"parent_pid":4021,"download":"http://files.example/sub/Inkwell_1.2.run","file_size":"1048576",
   "file_md5":"aa11","launch_name":"inkwell","install_dir":"Inkwell"},
  {"pid":12,"parent_pid":4021,"download":"https://files.example/sub/Quillnote.run","file_size":2097152,
   "file_md5":"bb22","launch_name":"quillnote","install_dir":"../../etc"},
  {"pid":13,"parent_pid":4021,"download":"https://files.example/Marchpad.run?v=3","file_size":3,
   "file_md5":"cc33","launch_name":"marchpad","install_dir":"Marchpad \u00e9"}
]} trailing bytes)";

struct SCrossEndRun {
    SServerDataRig rig;
    CScopedRecordingSink sink;
    CLogLines log;
    CInstallerState state;

    // The executable name carries the id, and toolkit mode is on, so the thread sends its request
    // by default.
    explicit SCrossEndRun(const std::string& strExeName = "KestrixToolkit_8f3a21.run") {
        state.SetToolkit(true);
        state.SetWorkFolder(rig.WorkFolder());
        state.SetExecutablePath("/home/user/Downloads/" + strExeName);
    }
};

}  // namespace

TEST(CrossEnd, IdIsBetweenTheLastUnderscoreAndTheLastDot) {
    struct SCase {
        const char* pszName;
        std::optional<std::string> id;
    } cases[] = {
        {"setup_8f3a21.exe", "8f3a21"},
        {"KestrixToolkit_8f3a21.run", "8f3a21"},
        {"a_b_c.d.run", "c.d"},
        {"setup_.run", ""},
        {"setup.run", std::nullopt},
        {"setup_8f3a21", std::nullopt},
        {"my.app_x", std::nullopt},                   // the last "." before the last "_"
        {"KestrixToolkit_8f3a21 (1).run", "8f3a21"},  // a browser's second copy
        {"KestrixToolkit_8f3a21 (12).run", "8f3a21"},
        {"KestrixToolkit_8f3a21 (x).run", "8f3a21 (x)"},
        {"", std::nullopt},
    };
    // The id is taken between the last '_' and the last '.', and the '.' must come after the '_'.
    // A trailing " (n)" with digits is dropped, while " (x)" stays part of the id. For example,
    // "a_b_c.d.run" gives "c.d" and "my.app_x" gives none.
    for (const auto& c : cases)
        EXPECT_EQ(crossend::CrossEndIdFromFileName(c.pszName), c.id) << c.pszName;
    EXPECT_EQ(crossend::CheckCrossPath("8f3a21", true),
              "/download/checkCross?cross_end_id=8f3a21&package_type=2");
    EXPECT_EQ(crossend::CheckCrossPath("8f3a21", false),
              "/download/checkCross?cross_end_id=8f3a21&package_type=1");
    // The id is percent-encoded: space becomes %20, '&' becomes %26, '=' becomes %3D and '#'
    // becomes %23. This keeps it from adding query fields.
    EXPECT_EQ(crossend::CheckCrossPath("8f 3a&x=1#", false),
              "/download/checkCross?cross_end_id=8f%203a%26x%3D1%23&package_type=1");

    CDeploymentSettings settings;
    ASSERT_TRUE(settings.LoadFromBytes(R"({"updateServer":{"primary":"https://p","primaryPlain":"http://pp",
        "secondary":"https://s","secondaryPlain":"http://sp"}})"));
    // These calls cover three flag pairs: true,false picks the secondary plain server, false,true
    // the secondary HTTPS one, and false,false the primary HTTPS one.
    EXPECT_EQ(crossend::ChooseCrossEndServer(true, false, settings), "http://sp");
    EXPECT_EQ(crossend::ChooseCrossEndServer(false, true, settings), "https://s");
    EXPECT_EQ(crossend::ChooseCrossEndServer(false, false, settings), "https://p");
}

TEST(CrossEnd, RepliesAreReadOrRefusedWhole) {
    struct SCase {
        const char* pszText;
        bool bParsed;
        int32_t nStatus;
        size_t nSubPrograms;
    } cases[] = {
        {R"({"status":200,"data":[]})", true, 200, 0},
        {R"({"status":200,"data":[{}]} <html>)", true, 200, 1},
        {R"({"status":403,"data":[{"pid":1},{"pid":2}]})", true, 403, 2},
        {R"({"status":"200","data":{"pid":1}})", true, 0, 0},
        {R"({"data":[1,"x",null]})", true, 0, 3},
        {R"([{"status":200}])", false, 0, 0},  // cut after the last "}": the "]" is gone
        {R"({"status":200,"data":[)", false, 0, 0},
        {R"({"status":200 "data":[]})", false, 0, 0},
        {"no braces at all", false, 0, 0},
        {"", false, 0, 0},
    };
    // The reply is cut after its last '}', so trailing text is ignored. A status of the wrong type
    // reads as 0. Data that is not an array gives no sub-programs, but non-object array elements
    // still count as sub-programs. Every refusal must also fill strErrors.
    for (const auto& c : cases) {
        crossend::SCrossEndReply reply;
        std::string strErrors;
        EXPECT_EQ(crossend::ParseCrossEndReply(c.pszText, reply, strErrors), c.bParsed) << c.pszText;
        EXPECT_EQ(reply.nStatus, c.nStatus) << c.pszText;
        EXPECT_EQ(reply.vecSubPrograms.size(), c.nSubPrograms) << c.pszText;
        if (!c.bParsed) {
            EXPECT_FALSE(strErrors.empty()) << c.pszText;
        }
    }
    // Nesting deeper than the reader allows is refused, not a crash.
    std::string strDeep = "{\"data\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    crossend::SCrossEndReply reply;
    std::string strErrors;
    // Nesting deeper than the reader allows is refused rather than crashing.
    EXPECT_FALSE(crossend::ParseCrossEndReply(strDeep, reply, strErrors));
}

TEST(CrossEnd, SubProgramFieldsTakeTextsAndNumbers) {
    crossend::SCrossEndReply reply;
    std::string strErrors;
    ASSERT_TRUE(crossend::ParseCrossEndReply(kTwoGoodOneBad, reply, strErrors));
    ASSERT_EQ(reply.vecSubPrograms.size(), 3u);
    // A numeric or text file_size both end up as decimal text.
    EXPECT_EQ(reply.vecSubPrograms[0], (SSubProgram{11, 4021, 0, "http://files.example/sub/Inkwell_1.2.run",
                                                    "1048576", "aa11", "inkwell", "Inkwell"}));
    EXPECT_EQ(reply.vecSubPrograms[1].strFileSize, "2097152");
    EXPECT_EQ(reply.vecSubPrograms[2].strInstallDir, "Marchpad \xc3\xa9");

    crossend::SCrossEndReply empty;
    // Fields of the wrong JSON type, such as a text pid or a boolean file_size, stay at their
    // defaults.
    ASSERT_TRUE(crossend::ParseCrossEndReply(R"({"data":[{"pid":"7","file_size":true}]})", empty, strErrors));
    EXPECT_EQ(empty.vecSubPrograms[0], SSubProgram{});
}

TEST(CrossEnd, OnlySinglePathComponentsAndWebUrlsPass) {
    auto sub = [](std::string strUrl, std::string strLaunch, std::string strDir) {
        SSubProgram s;
        s.strDownloadUrl = std::move(strUrl);
        s.strLaunchName = std::move(strLaunch);
        s.strInstallDir = std::move(strDir);
        return s;
    };
    struct SCase {
        SSubProgram sub;
        bool bOk;
        const char* pszFileName;
    } cases[] = {
        {sub("http://h/a/tool.run", "tool", "Tool"), true, "tool.run"},
        {sub("HTTPS://h/tool.run?x=1", "tool", "Tool Dir"), true, "tool.run?x=1"},
        {sub("ftp://h/tool.run", "tool", "Tool"), false, "tool.run"},
        {sub("file:///etc/passwd", "tool", "Tool"), false, "passwd"},
        {sub("/local/tool.run", "tool", "Tool"), false, "tool.run"},
        {sub("http://h/", "tool", "Tool"), false, ""},
        {sub("http://h/..", "tool", "Tool"), false, ".."},
        {sub("http://h/t.run", "", "Tool"), true, "t.run"},  // nothing to start
        {sub("http://h/t.run", "bin/tool", "Tool"), false, "t.run"},
        {sub("http://h/t.run", "tool", "..\\.."), false, "t.run"},
        {sub("http://h/t.run", "tool", "."), false, "t.run"},
        {sub("http://h/t.run", "tool", ".."), false, "t.run"},
        {sub("http://h/t.run", "tool", std::string("To\0ol", 5)), false, "t.run"},
        {sub("http://h/t.run", "tool", ""), true, "t.run"},  // the product's folder
    };
    // An empty problem text means the sub-program passes. Only http or https, in any case, is
    // accepted. The launch name and install dir must each be empty or a single path component. The
    // file name is the last URL segment, including any query, and is filled in even when the
    // sub-program is refused.
    for (const auto& c : cases) {
        std::string strFileName;
        EXPECT_EQ(crossend::SubProgramProblem(c.sub, strFileName).empty(), c.bOk) << c.sub.strDownloadUrl;
        EXPECT_EQ(strFileName, c.pszFileName) << c.sub.strDownloadUrl;
    }
    // The files named after the download (task file, marker, installer log) must still fit.
    std::string strFileName;
    // 240 letters plus ".run" makes a 244-character name, which is too long for the files named
    // after it. 204 characters still fits.
    EXPECT_FALSE(
        crossend::SubProgramProblem(sub("http://h/" + std::string(240, 'a') + ".run", "t", "T"), strFileName)
            .empty());
    EXPECT_TRUE(
        crossend::SubProgramProblem(sub("http://h/" + std::string(200, 'a') + ".run", "t", "T"), strFileName)
            .empty());
}

TEST(CrossEnd, ValidIdFillsTheListsAndSkipsUnsafeSubPrograms) {
    SCrossEndRun run;
    run.rig.Configure([](auto& c) { c.mapCrossEnd["8f3a21"] = kTwoGoodOneBad; });
    // Clearing the flag first shows that the thread itself sets it after an accepted reply.
    run.state.SetPackageTracking(false);
    EXPECT_EQ(VerifyCrossEndIdThreadFunc(run.state), 0);

    const auto calls = run.rig.services->Calls(fakeservices::kCheckCross);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request.m_strQuery,
              std::string("cross_end_id=8f3a21&package_type=") + (FuntionImpl::IsWow64() ? "2" : "1"));
    EXPECT_TRUE(run.state.GetPackageTracking());
    const std::string strWork = run.rig.WorkFolder();
    EXPECT_EQ(run.state.SubProgramUrls(),
              (std::vector<std::string>{"http://files.example/sub/Inkwell_1.2.run",
                                        "https://files.example/Marchpad.run?v=3"}));
    EXPECT_EQ(run.state.SubProgramLocalPaths(),
              (std::vector<std::string>{strWork + "/Inkwell_1.2.run", strWork + "/Marchpad.run?v=3"}));
    EXPECT_EQ(run.state.SubProgramInstallDirs(), (std::vector<std::string>{"Inkwell", "Marchpad \xc3\xa9"}));
    const auto subs = run.state.SubPrograms();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[1].nPid, 13);
    EXPECT_EQ(subs[1].strFileSize, "3");
    // Skipping the unsafe sub-program records exactly one DL017 event.
    EXPECT_EQ(run.sink.Events(),
              (std::vector<SRecordedEvent>{{"Other", "FlowErrorIsChToolKitErrorCode", "DL017", false}}));
    EXPECT_EQ(run.log.Count(" Verify CEI step3: 0, "), 1u);
    EXPECT_EQ(run.log.Count(" Verify CEI step4: 1, "), 1u);
    // Step 5 logs the status and all 3 parsed entries, counted before the unsafe one is dropped.
    EXPECT_EQ(run.log.Count(" Verify CEI step5: 200, 3"), 1u);
    EXPECT_EQ(run.log.Count(" Verify CEI step6: 1"), 1u);
    EXPECT_EQ(run.log.Count(" Verify CEI fail: "), 0u);
}

TEST(CrossEnd, RefusedIdClearsTheFlagButKeepsTheSubPrograms) {
    SCrossEndRun run;
    run.rig.Configure([](auto& c) {
        c.mapCrossEnd["8f3a21"] =
            R"({"status":403,"data":[{"download":"http://h/a.run","launch_name":"a","install_dir":"A"},)"
            R"({"download":"http://h/b.run","launch_name":"b","install_dir":"B"}]})";
    });
    VerifyCrossEndIdThreadFunc(run.state);
    // A non-200 status clears the flag but still keeps both sub-programs, and the refused reply is
    // logged.
    EXPECT_FALSE(run.state.GetPackageTracking());
    EXPECT_EQ(run.state.SubProgramCount(), 2u);
    EXPECT_EQ(run.log.Count(" Verify CEI fail: {\"status\":403"), 1u);
    EXPECT_EQ(run.log.Count(" Verify CEI step6: 0"), 1u);
}

TEST(CrossEnd, NoRequestWithoutAnIdOrOutsideAToolkit) {
    {
        SCrossEndRun run("setup.run");
        // A file name without an id sends nothing and clears the flag.
        VerifyCrossEndIdThreadFunc(run.state);
        EXPECT_FALSE(run.state.GetPackageTracking());
        EXPECT_EQ(run.log.Count(" Verify CEI step6: 0"), 1u);
        EXPECT_TRUE(run.rig.server.Requests().empty());
    }
    {
        SCrossEndRun run;
        // Outside a toolkit the check is skipped, and the flag keeps its earlier value.
        run.state.SetToolkit(false);
        VerifyCrossEndIdThreadFunc(run.state);
        EXPECT_TRUE(run.state.GetPackageTracking());
        EXPECT_EQ(run.log.Count(" not Verify cross_end_id"), 1u);
        EXPECT_TRUE(run.rig.server.Requests().empty());
    }
    {
        // An id that would make the request longer than 511 characters is not sent.
        SCrossEndRun run("KestrixToolkit_" + std::string(600, 'a') + ".run");
        // With an over-long id nothing is sent, yet the flag stays set and step 6 logs 1, unlike
        // the name without an id above.
        VerifyCrossEndIdThreadFunc(run.state);
        EXPECT_TRUE(run.state.GetPackageTracking());
        EXPECT_TRUE(run.rig.server.Requests().empty());
        EXPECT_EQ(run.log.Count(" Verify CEI step6: 1"), 1u);
    }
}
