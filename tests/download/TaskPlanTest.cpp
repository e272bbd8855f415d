// Cutting the remote file into segments, the task file, and which saved plans are taken up again.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LogCapture.h"
#include "distserver/fixture/DistServerFixture.h"
#include "download/DownloadTaskManager.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

namespace {

using distserver::SRule;

// Reads the file in binary mode, so the saved plan can be compared byte for byte with the text
// PlanText builds.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates first, so any earlier plan at the path is fully replaced rather than partly
// overwritten.
void WriteText(const std::filesystem::path& path, const std::string& str) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << str;
}

// The expected plan for a served file of nLength bytes: one (StartPos, EndPos) pair per segment,
// in TaskId order.
struct SPlanCase {
    int64_t nLength;
    std::vector<std::pair<int64_t, int64_t>> vecSegments;
};

// Lets gtest name each parameter by its length instead of dumping the struct's bytes.
void PrintTo(const SPlanCase& c, std::ostream* pOut) {
    *pOut << c.nLength << " bytes";
}

class SegmentPlanTest : public ::testing::TestWithParam<SPlanCase> {};

// Segments are one MiB apart, and the tail joins the last one. Every segment but the last ends on
// an inclusive EndPos (start + 1048575). The last one ends at the content length, exclusive. For
// example, 3145729 bytes gives three segments, and the last is 1048577 bytes long.
TEST_P(SegmentPlanTest, CutsTheFileIntoMebibyteSegments) {
    CDistServerFixture server;
    // A sparse file gives the server a length to report without writing that many bytes.
    server.WriteSparseFile("/pkg.bin", GetParam().nLength);
    CDownloadTaskManager manager(server.Url("/pkg.bin"), "/local/pkg.bin", "/local/pkg.bin.xml");
    ASSERT_EQ(manager.generateDownloadTask(""), 1);
    EXPECT_EQ(manager.ContentLength, GetParam().nLength);
    EXPECT_EQ(manager.TasksCount, static_cast<int32_t>(GetParam().vecSegments.size()));
    ASSERT_EQ(manager.TaskListSize(), GetParam().vecSegments.size());
    for (size_t i = 0; i < manager.TaskListSize(); ++i) {
        CDownloadTask* pTask = manager.DownloadTaskAt(i);
        EXPECT_EQ(pTask->StartPos, GetParam().vecSegments[i].first) << i;
        EXPECT_EQ(pTask->EndPos, GetParam().vecSegments[i].second) << i;
        // In a fresh plan nothing is downloaded yet, so each position sits on its segment's start.
        EXPECT_EQ(pTask->DownloadedPos, pTask->StartPos);
        // Task ids are 1-based, so segment i carries id i + 1.
        EXPECT_EQ(pTask->TaskId, static_cast<int32_t>(i + 1));
        EXPECT_EQ(pTask->TaskStatus, TaskNew);
        EXPECT_EQ(pTask->ContentLength, GetParam().nLength);
        EXPECT_EQ(pTask->RemotePath, server.Url("/pkg.bin"));
        EXPECT_EQ(pTask->LocalPath, "/local/pkg.bin");
    }
    // A fresh plan puts every segment in the waiting list.
    EXPECT_EQ(manager.WaitingTasks().size(), GetParam().vecSegments.size());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SegmentPlanTest,
    ::testing::Values(SPlanCase{1, {{0, 1}}}, SPlanCase{1048576, {{0, 1048576}}},
                      SPlanCase{2621440, {{0, 1048575}, {1048576, 2621440}}},
                      SPlanCase{3145729, {{0, 1048575}, {1048576, 2097151}, {2097152, 3145729}}}));

// Offsets past 4 GiB stay exact.
TEST(SegmentPlanTest, LargeFilesKeepSixtyFourBitOffsets) {
    CDistServerFixture server;
    // That is 4096 MiB + 1 MiB + 5 bytes. Cutting it gives 4097 segments: 4096 of one MiB each,
    // then a last one of 1 MiB + 5. Segment 4095 starts at 4095 MiB, and segment 4096 ends at
    // nLength. Both values are beyond what 32 bits can hold.
    const int64_t nLength = 4294967296 + 1048576 + 5;
    server.WriteSparseFile("/big.bin", nLength);
    CDownloadTaskManager manager(server.Url("/big.bin"), "", "");
    ASSERT_EQ(manager.generateDownloadTask(""), 1);
    ASSERT_EQ(manager.TaskListSize(), 4097u);
    EXPECT_EQ(manager.DownloadTaskAt(4095)->StartPos, 4294967296 - 1048576);
    EXPECT_EQ(manager.DownloadTaskAt(4096)->EndPos, nLength);
}

TEST(ProbeTriesTest, AMissingFileEndsTheTriesAtOnceWithCodeSix) {
    CScopedRecordingSink events;
    CLogCapture log;
    CDistServerFixture server;
    CDownloadTaskManager manager(server.Url("/missing.bin"), "", "");
    // A missing file makes generateDownloadTask return 6 after a single request.
    EXPECT_EQ(manager.generateDownloadTask("Download"), 6);
    // The server says the file is not there: asking again would not change that.
    const std::string strLabel = "error:22/Null/Null/Null/Null";
    // A non-empty label makes the failure send exactly one event of kind "Other", tagged with that
    // label.
    EXPECT_EQ(events.Events(), (std::vector<SRecordedEvent>{{"Other", "Download", strLabel, false}}));
    EXPECT_TRUE(log.Has(" GetSize: Download, " + strLabel));
    // The log line still reads "tried 5 times", even though only one request was made.
    EXPECT_TRUE(log.Has(" [Error]: Get ContentLength Fail, tried 5 times"));
    EXPECT_EQ(manager.TaskListSize(), 0u);
}

// The server answers 503 twice, then serves the file. The label records both errors, the success
// and two unused tries. With an empty label, no event is recorded even though tries failed.
TEST(ProbeTriesTest, LaterSuccessIsLabelledAndWithoutLabelNothingIsSent) {
    CScopedRecordingSink events;
    CLogCapture log;
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 10);
    SRule rule = CDistServerFixture::PathRule("/pkg.bin");
    rule.m_nStatus = 503;
    rule.m_nTimes = 2;
    server.AddRule(rule);
    CDownloadTaskManager manager(server.Url("/pkg.bin"), "", "");
    EXPECT_EQ(manager.generateDownloadTask(""), 1);
    EXPECT_TRUE(log.Has(" GetSize: , error:22/error:22/Success/Null/Null"));
    EXPECT_TRUE(events.Events().empty());
}

// Every /loop/n redirects to another /loop path, so the redirects never end. generateDownloadTask
// gives up and returns 13.
TEST(ProbeTriesTest, EndlessRedirectsGiveCodeThirteen) {
    CDistServerFixture server;
    SRule rule = CDistServerFixture::PrefixRule("/loop");
    rule.m_strRedirect = "{base}/loop/{n}";
    server.AddRule(rule);
    CDownloadTaskManager manager(server.Url("/loop/0"), "", "");
    EXPECT_EQ(manager.generateDownloadTask(""), 13);
}

// getTask hands tasks out in the order they were added and marks each one Running. recycleTasks
// puts the failed task back behind task 4, which was never handed out. It leaves the done task and
// the still-running p3 out of the waiting list.
TEST(TaskListTest, FailedSegmentsAreRetriedAfterTheUntriedOnes) {
    CTaskManager manager;
    for (int i = 1; i <= 4; ++i) {
        auto pTask = std::make_unique<CTask>();
        pTask->TaskId = i;
        manager.addTask(std::move(pTask));
    }
    CTask* p1 = manager.getTask();
    CTask* p2 = manager.getTask();
    CTask* p3 = manager.getTask();
    ASSERT_EQ(p1->TaskId, 1);
    EXPECT_EQ(p1->TaskStatus, TaskRunning);
    p1->TaskStatus = TaskFailed;
    p2->TaskStatus = TaskDone;  // p3 keeps running
    manager.recycleTasks();
    std::vector<int> order;
    for (CTask* p : manager.WaitingTasks())
        order.push_back(p->TaskId);
    EXPECT_EQ(order, (std::vector<int>{4, 1}));
    // p3 is still running and task 1 must be retried, so the manager is neither empty of work nor
    // done.
    EXPECT_TRUE(manager.hasUnfinishedTasks());
    EXPECT_FALSE(manager.allTasksDone());
    (void)p3;
}

// A two-segment plan written by hand, as saveDownloadTask lays it out.
std::string PlanText(const std::string& strUrl, int64_t nLength,
                     const std::string& strSecondStart = "1048576",
                     const std::string& strFirstPos = "1048575", const std::string& strExtra = "") {
    // With the defaults, the plan is consistent. Segment 1 is [0, 1048575], status 1, positioned
    // on its EndPos. Segment 2 is [1048576, nLength], status 3, positioned at 1500000. Overriding
    // strSecondStart or strFirstPos breaks exactly one of these rules, for the bad-file cases. The
    // local path is stored with & escaped as &amp;.
    return "<TaskInfo>\n"
           "    <TasksCount>2</TasksCount>\n"
           "    <ContentLength>" +
           std::to_string(nLength) +
           "</ContentLength>\n"
           "    <DownloadTime>1234</DownloadTime>\n" +
           strExtra +
           "    <Task>\n"
           "        <StartPos>0</StartPos>\n"
           "        <EndPos>1048575</EndPos>\n"
           "        <DownloadedPos>" +
           strFirstPos +
           "</DownloadedPos>\n"
           "        <RemotePath>" +
           strUrl +
           "</RemotePath>\n"
           "        <LocalPath>/tmp/a&amp;b.bin</LocalPath>\n"
           "        <TaskStatus>1</TaskStatus>\n"
           "        <TaskId>1</TaskId>\n"
           "        <RequestTimes>0</RequestTimes>\n"
           "    </Task>\n"
           "    <Task>\n"
           "        <StartPos>" +
           strSecondStart +
           "</StartPos>\n"
           "        <EndPos>" +
           std::to_string(nLength) +
           "</EndPos>\n"
           "        <DownloadedPos>1500000</DownloadedPos>\n"
           "        <RemotePath>" +
           strUrl +
           "</RemotePath>\n"
           "        <LocalPath>/tmp/a&amp;b.bin</LocalPath>\n"
           "        <TaskStatus>3</TaskStatus>\n"
           "        <TaskId>2</TaskId>\n"
           "        <RequestTimes>0</RequestTimes>\n"
           "    </Task>\n"
           "</TaskInfo>\n";
}

TEST(TaskFileTest, SavedPlanHasTheFixedLayoutAndReadsBack) {
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 2621440);
    CTempDir dir;
    const std::string strTaskFile = (dir / "pkg.bin.xml").string();
    const std::string strUrl = server.Url("/pkg.bin");
    WriteText(strTaskFile, PlanText(strUrl, 2621440));

    // The plain path "/tmp/a&b.bin" is what the loaded tasks must report after the XML entity is
    // read back.
    CDownloadTaskManager loaded(strUrl, "/tmp/a&b.bin", strTaskFile);
    ASSERT_EQ(loaded.loadDownloadTask(""), 1);
    EXPECT_EQ(loaded.DownloadTime, 1234);
    ASSERT_EQ(loaded.TaskListSize(), 2u);
    EXPECT_EQ(loaded.DownloadTaskAt(1)->DownloadedPos, 1500000);
    EXPECT_EQ(loaded.DownloadTaskAt(0)->LocalPath, "/tmp/a&b.bin");
    // The done segment is dispatched, the running one waits to be handed out again.
    EXPECT_EQ(loaded.DispatchedTasks().size(), 1u);
    ASSERT_EQ(loaded.WaitingTasks().size(), 1u);
    EXPECT_EQ(loaded.WaitingTasks().front()->TaskId, 2);

    // Saving the loaded plan must reproduce the input text exactly. That covers indentation,
    // element order, the escaped path and the kept DownloadTime.
    ASSERT_EQ(loaded.saveDownloadTask(), 1);
    EXPECT_EQ(ReadText(strTaskFile), PlanText(strUrl, 2621440));
    // The save goes through a ".tmp" file beside the task file, which must not remain afterwards.
    EXPECT_FALSE(std::filesystem::exists(strTaskFile + ".tmp"));
}

// Only the first task's RequestTimes is changed to 7, and it must read back as 0. DownloadTime
// "soon" fails to parse, so it stays 0. The unknown <Extra> element is skipped without rejecting
// the file.
TEST(TaskFileTest, ReadingIgnoresSavedFailureCountsAndUnknownElements) {
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 2621440);
    CTempDir dir;
    const std::string strTaskFile = (dir / "pkg.bin.xml").string();
    std::string strText =
        PlanText(server.Url("/pkg.bin"), 2621440, "1048576", "1048575", "    <Extra>9</Extra>\n");
    // 15 is the length of "<RequestTimes>0", and 18 below is the length of "<DownloadTime>1234".
    // Each call replaces only the first match.
    strText.replace(strText.find("<RequestTimes>0"), 15, "<RequestTimes>7");
    strText.replace(strText.find("<DownloadTime>1234"), 18, "<DownloadTime>soon");
    WriteText(strTaskFile, strText);
    CDownloadTaskManager manager(server.Url("/pkg.bin"), "", strTaskFile);
    manager.parseTaskFile();
    ASSERT_EQ(manager.TaskListSize(), 2u);
    EXPECT_EQ(manager.DownloadTaskAt(0)->RequestTimes, 0);
    EXPECT_EQ(manager.DownloadTime, 0) << "a number that does not parse leaves the field";
    // Each task takes ContentLength from the plan header, which the task elements do not carry.
    EXPECT_EQ(manager.DownloadTaskAt(0)->ContentLength, 2621440);
}

struct SBadPlanCase {
    const char* pName;
    std::function<std::string(const std::string& strUrl)> fnText;
};

void PrintTo(const SBadPlanCase& c, std::ostream* pOut) {
    *pOut << c.pName;
}

class BadTaskFileTest : public ::testing::TestWithParam<SBadPlanCase> {};

// A rejected task file does not fail loadDownloadTask. The load logs the error, never logs
// success, and builds a fresh two-segment plan from the server. In that plan DownloadTime is reset
// and every segment is new.
TEST_P(BadTaskFileTest, IsReplacedByAFreshPlan) {
    CLogCapture log;
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 2621440);
    CTempDir dir;
    const std::string strTaskFile = (dir / "pkg.bin.xml").string();
    WriteText(strTaskFile, GetParam().fnText(server.Url("/pkg.bin")));
    CDownloadTaskManager manager(server.Url("/pkg.bin"), "", strTaskFile);
    ASSERT_EQ(manager.loadDownloadTask(""), 1);
    EXPECT_TRUE(log.Has(" taskinfo file error"));
    EXPECT_FALSE(log.Has(" Load tasks from file success!"));
    ASSERT_EQ(manager.TaskListSize(), 2u);
    EXPECT_EQ(manager.DownloadTime, 0);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(manager.DownloadTaskAt(i)->DownloadedPos, manager.DownloadTaskAt(i)->StartPos);
        EXPECT_EQ(manager.DownloadTaskAt(i)->TaskStatus, TaskNew);
    }
}

// The bad files are as follows. A second start of 1048577 leaves a gap after 1048575. A length of
// 2621441 no longer matches the served 2621440. One file has no Task elements. One puts position
// 1048576 past its segment's EndPos 1048575. One has unclosed XML, and one is empty.
INSTANTIATE_TEST_SUITE_P(
    Plans, BadTaskFileTest,
    ::testing::Values(
        SBadPlanCase{"SecondStartWrong",
                     [](const std::string& u) { return PlanText(u, 2621440, "1048577"); }},
        SBadPlanCase{"LengthChanged", [](const std::string& u) { return PlanText(u, 2621441); }},
        SBadPlanCase{"NoTasks",
                     [](const std::string&) {
                         return std::string("<TaskInfo><ContentLength>2621440</ContentLength></TaskInfo>");
                     }},
        SBadPlanCase{"PositionOutsideSegment",
                     [](const std::string& u) { return PlanText(u, 2621440, "1048576", "1048576"); }},
        SBadPlanCase{"NotXml", [](const std::string&) { return std::string("<TaskInfo><Task>"); }},
        SBadPlanCase{"Empty", [](const std::string&) { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.pName); });

// The save fails part way through, but the previous task file stays intact and no temporary file
// is left behind.
TEST(TaskFileTest, AFailedSaveLeavesThePreviousPlanWhole) {
    CTempDir dir;
    const std::string strTaskFile = (dir / "pkg.bin.xml").string();
    WriteText(strTaskFile, "previous plan");
    CDownloadTaskManager manager("http://127.0.0.1:9/pkg.bin", "", strTaskFile);
    // A file-size limit below the plan's text makes the write of the new plan fail half way.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, writing past the size limit fails with an error instead of ending the
    // test process.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The 8-byte limit is far shorter than any plan text, so the write of the new plan cannot
    // finish.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int nResult = manager.saveDownloadTask();
    // The limit and the handler are restored before any expectation runs, so a failing check
    // cannot leave later tests under the 8-byte limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(nResult, 1);
    EXPECT_EQ(ReadText(strTaskFile), "previous plan");
    // Only the original task file may remain in the directory.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename(), "pkg.bin.xml") << "left behind";
}

}  // namespace
