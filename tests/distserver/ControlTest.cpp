// Canned replies and handlers, the control endpoints, the JSON form of rules, and the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "CurlClient.h"
#include "distserver/fixture/DistServerFixture.h"
#include "support/TempDir.h"

// Tests for the distribution test server: an in-process fixture is given canned replies, handlers
// and rules, one CCurlClient fetches from it, and each test checks both what the client got and
// what the server wrote to its request log. Rules are also sent as JSON to the /__rules endpoint
// and read back there, the log is read back from /__requests, and the JSON form of a rule is
// parsed and turned back into JSON. The last tests start the server binary with posix_spawn, read
// the port it prints, and check its exit status after SIGTERM or after bad options; environ hands
// the test's environment to each child.
extern char** environ;

namespace {

using distserver::SMatch;
using distserver::SReply;
using distserver::SRule;

// Any parse failure is recorded as a non-fatal test failure that shows the parser's errors and the
// text. The value is still returned, so the caller's own checks on it fail next instead of the
// test stopping here.
Json::Value ParseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
    return value;
}

// A canned reply is matched by path and method. A handler is given the parsed request and builds
// its reply from the query and a request header. A handler that throws should become a 500 whose
// body carries the exception text.
TEST(DistServerHandlers, CannedRepliesAndHandlersRecordWhatTheyReceived) {
    CDistServerFixture server;
    // The SReply fields run status, content type, extra headers, body; this is a bodiless 204 for
    // POSTs only.
    server.AddReply(distserver::MatchPath("/g/collect", "POST"), SReply{204, "", {}, ""});
    server.AddHandler(distserver::MatchPath("/queryDownloader"), [](const distserver::SRequest& req) {
        return SReply{200,
                      "text/xml",
                      {{"X-Seen-Query", req.m_strQuery}},
                      "<Downloader id=\"" + req.Header("X-Id") + "\"/>"};
    });
    server.AddHandler(distserver::MatchPrefix("/api/"),
                      [](const distserver::SRequest&) -> SReply { throw std::runtime_error("no data"); });

    CCurlClient client;
    SFetchResult collect =
        client.Fetch(server.Url("/g/collect?v=2&tid=G-1"),
                     SFetchOptions().Post("en=page_view&ep.x=1").Header("Content-Type: text/plain"));
    // Fatal, because the status and body checks mean nothing if the transfer itself failed.
    ASSERT_EQ(collect.m_eCode, CURLE_OK);
    EXPECT_EQ(collect.m_nStatus, 204);
    EXPECT_TRUE(collect.m_strBody.empty());

    // A GET on the POST-only path is no match: it falls through to the (missing) file.
    EXPECT_EQ(client.Fetch(server.Url("/g/collect")).m_nStatus, 404);

    SFetchResult query = client.Fetch(server.Url("/queryDownloader?LanguageId=1&SoftWareID=7"),
                                      SFetchOptions().Header("X-Id: 42"));
    EXPECT_EQ(query.m_nStatus, 200);
    EXPECT_EQ(query.m_strBody, "<Downloader id=\"42\"/>");
    EXPECT_EQ(query.Header("Content-Type"), "text/xml");
    EXPECT_EQ(query.Header("X-Seen-Query"), "LanguageId=1&SoftWareID=7");

    SFetchResult failing = client.Fetch(server.Url("/api/v1/banners"));
    EXPECT_EQ(failing.m_nStatus, 500);
    EXPECT_NE(failing.m_strBody.find("no data"), std::string::npos);

    // A large body with "Expect: 100-continue" arrives whole.
    const std::string big = CDistServerFixture::Content(0, 3 << 20);
    SFetchResult upload =
        client.Fetch(server.Url("/g/collect"), SFetchOptions().Post(big).Header("Expect: 100-continue"));
    EXPECT_EQ(upload.m_nStatus, 204);

    auto log = server.Requests();
    // Five entries: the POST, the GET that fell through to 404, the handler call, the throwing
    // handler and the upload. Fall-throughs and failures are logged too, and log[0]'s header
    // lookup in lower case shows lookups ignore case.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].m_strMethod, "POST");
    EXPECT_EQ(log[0].m_strBody, "en=page_view&ep.x=1");
    EXPECT_EQ(log[0].Header("content-type"), "text/plain");
    EXPECT_EQ(log[0].m_strQuery, "v=2&tid=G-1");
    EXPECT_EQ(log[0].m_nStatus, 204);
    // A plain == check keeps a failure from printing two 3 MiB strings.
    EXPECT_TRUE(log[4].m_strBody == big);
}

// Rules come before handlers; a rule without a reply of its own breaks the handler's reply.
TEST(DistServerHandlers, RulesOverrideOrBreakHandlerReplies) {
    CDistServerFixture server;
    server.AddReply(distserver::MatchPath("/checkCross"),
                    SReply{200, "application/json", {}, std::string(5000, 'j')});
    // Two one-shot rules on the same path are used in the order they were added. The 502 rule
    // takes the first request. The cut rule has no status of its own, so it serves the canned
    // 5000-byte reply but stops after 1000 bytes. The third request finds both rules spent and
    // gets the reply unchanged.
    SRule error = CDistServerFixture::PathRule("/checkCross");
    error.m_nStatus = 502;
    error.m_nTimes = 1;
    SRule cut = CDistServerFixture::PathRule("/checkCross");
    cut.m_nDropAfter = 1000;
    cut.m_nTimes = 1;
    server.AddRule(error);
    server.AddRule(cut);
    CCurlClient client;
    EXPECT_EQ(client.Fetch(server.Url("/checkCross")).m_nStatus, 502);
    SFetchResult dropped = client.Fetch(server.Url("/checkCross"));
    // The headers already promised 5000 bytes, so curl reports the early end as a partial file,
    // not as an error status.
    EXPECT_EQ(dropped.m_eCode, CURLE_PARTIAL_FILE);
    EXPECT_EQ(dropped.m_strBody.size(), 1000u);
    SFetchResult normal = client.Fetch(server.Url("/checkCross"));
    EXPECT_EQ(normal.m_nStatus, 200);
    EXPECT_EQ(normal.m_strBody.size(), 5000u);
}

TEST(DistServerControl, RulesPostedOverHttpTakeEffectAndTheLogReadsBack) {
    CDistServerFixture server;
    server.WriteFile("/pkg.bin", 5000);
    CCurlClient client;

    // "pth" is not a known key: the whole post is refused with 400, and the JSON error names the
    // offending key.
    SFetchResult bad = client.Fetch(server.Url("/__rules"), SFetchOptions().Post("{\"pth\":\"/x\"}"));
    EXPECT_EQ(bad.m_nStatus, 400);
    EXPECT_NE(ParseJson(bad.m_strBody)["error"].asString().find("pth"), std::string::npos);

    // A JSON array adds several rules at once; the reply's "ids" array has one id per rule, in the
    // same order.
    SFetchResult added = client.Fetch(
        server.Url("/__rules"),
        SFetchOptions().Post(R"([{"path":"/pkg.bin","rangeStart":0,"status":404,"body":"nope","times":1},
                          {"path":"/pkg.bin","headers":["CF-Cache-Status: MISS"]}])"));
    ASSERT_EQ(added.m_nStatus, 200);
    Json::Value ids = ParseJson(added.m_strBody)["ids"];
    ASSERT_EQ(ids.size(), 2u);

    // Rule 0 matches range start 0 once and answers 404. The next request has a query string and
    // still matches rule 1, which sets no query, and that rule only adds a header to the normal
    // 206 file reply.
    EXPECT_EQ(client.Fetch(server.Url("/pkg.bin"), SFetchOptions().Header("Range: bytes=0-9")).m_nStatus,
              404);
    SFetchResult second =
        client.Fetch(server.Url("/pkg.bin?x=1"), SFetchOptions().Header("Range: bytes=0-9"));
    EXPECT_EQ(second.m_nStatus, 206);
    EXPECT_EQ(second.Header("CF-Cache-Status"), "MISS");

    // The listing keeps a spent rule, with its hit count, next to its JSON form under "rule".
    Json::Value listed = ParseJson(client.Fetch(server.Url("/__rules")).m_strBody);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["hits"].asInt(), 1);
    EXPECT_EQ(listed[0]["rule"]["status"].asInt(), 404);
    EXPECT_EQ(listed[1]["rule"]["headers"][0].asString(), "CF-Cache-Status: MISS");

    Json::Value log = ParseJson(client.Fetch(server.Url("/__requests")).m_strBody);
    // The 400 post and the rule posts went to control paths, so only the two /pkg.bin fetches
    // appear.
    ASSERT_EQ(log.size(), 2u);  // the control requests are not logged
    EXPECT_EQ(log[0]["status"].asInt(), 404);
    // The log ties each entry to the id of the rule that answered it, the same id the add reply
    // returned.
    EXPECT_EQ(log[0]["rule"].asInt(), ids[0].asInt());
    EXPECT_EQ(log[1]["target"].asString(), "/pkg.bin?x=1");
    EXPECT_EQ(log[1]["range"].asString(), "bytes=0-9");
    EXPECT_EQ(log[1]["bodyBytes"].asInt(), 10);
    EXPECT_EQ(log[1]["outcome"].asString(), "complete");
    // Both fetches came through one client over one kept-alive connection, so they share a
    // connection number.
    EXPECT_EQ(log[1]["connection"].asUInt64(), log[0]["connection"].asUInt64());

    // DELETE on /__rules drops every rule, and DELETE on /__requests empties the log.
    EXPECT_EQ(client.Fetch(server.Url("/__rules"), SFetchOptions().Method("DELETE")).m_nStatus, 200);
    EXPECT_EQ(client.Fetch(server.Url("/__requests"), SFetchOptions().Method("DELETE")).m_nStatus, 200);
    SFetchResult plain = client.Fetch(server.Url("/pkg.bin"));
    EXPECT_EQ(plain.m_nStatus, 200);
    EXPECT_FALSE(plain.HasHeader("CF-Cache-Status"));
    auto records = server.Requests();
    ASSERT_EQ(records.size(), 1u);
    // The two /pkg.bin requests before the clear were ids 1 and 2, so the first request after the
    // clear is 3, not 1.
    EXPECT_EQ(records[0].m_nId, 3u);  // ids go on after a clear
}

// Every key is set to a value other than its default, so a key the parser drops or misnames fails
// one of the checks below.
TEST(DistServerRules, JsonFormRoundTripsEveryKey) {
    const std::string all =
        R"({"method":"GET","path":"/p","prefix":true,"query":"a=1","rangeStart":1048576,"skip":1,"times":2,)"
        R"("status":404,"body":"b","contentType":"text/html","redirect":"{base}/x?back_url={base}/y",)"
        R"("redirectStatus":307,"headers":["CF-RAY: 1-FRA",["X-Cache","HIT"]],"stallAfter":5,"stallBeforeHeaders":true,)"
        R"("dropAfter":6,"dropBeforeHeaders":true,"reset":true,"oversend":7,"rangeTotal":8,"rangeNoSlash":true,)"
        R"("ignoreRange":true,"rate":9,"close":true})";
    std::vector<SRule> rules;
    std::string error;
    ASSERT_TRUE(distserver::ParseRules(all, rules, error)) << error;
    ASSERT_EQ(rules.size(), 1u);
    const SRule& r = rules[0];
    EXPECT_EQ(r.m_match.m_strMethod, "GET");
    EXPECT_EQ(r.m_match.m_strPath, "/p");
    EXPECT_TRUE(r.m_match.m_bPrefix);
    EXPECT_EQ(r.m_match.m_strQuery, "a=1");
    EXPECT_EQ(r.m_match.m_nRangeStart, 1048576);
    EXPECT_EQ(r.m_nSkip, 1);
    EXPECT_EQ(r.m_nTimes, 2);
    EXPECT_EQ(r.m_nStatus, 404);
    EXPECT_EQ(r.m_strBody, "b");
    EXPECT_EQ(r.m_strContentType, "text/html");
    EXPECT_EQ(r.m_strRedirect, "{base}/x?back_url={base}/y");
    EXPECT_EQ(r.m_nRedirectStatus, 307);
    // A header may be written as a "Name: value" string or as a [name, value] pair; both end up as
    // the same name/value entries.
    EXPECT_EQ(r.m_vecHeaders, (distserver::HeaderList{{"CF-RAY", "1-FRA"}, {"X-Cache", "HIT"}}));
    EXPECT_EQ(r.m_nStallAfter, 5);
    EXPECT_TRUE(r.m_bStallBeforeHeaders);
    EXPECT_EQ(r.m_nDropAfter, 6);
    EXPECT_TRUE(r.m_bDropBeforeHeaders);
    EXPECT_TRUE(r.m_bReset);
    EXPECT_EQ(r.m_nOversend, 7);
    EXPECT_EQ(r.m_nRangeTotal, 8);
    EXPECT_TRUE(r.m_bRangeNoSlash);
    EXPECT_TRUE(r.m_bIgnoreRange);
    EXPECT_EQ(r.m_nRate, 9);
    EXPECT_TRUE(r.m_bClose);

    std::vector<SRule> again;
    // Parsing the output of RuleToJson and turning the result into JSON again must give the same
    // text. A default rule becomes "{}", so only keys that differ from their defaults are written.
    ASSERT_TRUE(distserver::ParseRules(distserver::RuleToJson(r), again, error)) << error;
    EXPECT_EQ(distserver::RuleToJson(again[0]), distserver::RuleToJson(r));
    EXPECT_EQ(distserver::RuleToJson(SRule{}), "{}");
}

// The cases are cut-off JSON, a key in the wrong case, a string where a number is expected, a
// header line with no colon, a status of 42, and an array holding a non-object. The error must
// name the cause, and the output vector stays empty even when an earlier array element was valid.
TEST(DistServerRules, BadJsonIsRefusedWithTheReason) {
    struct SCase {
        const char* m_szJson;
        const char* m_szReason;
    } cases[] = {
        {"{\"path\":", "not valid JSON"},       {"{\"dropafter\":3}", "dropafter"},
        {"{\"dropAfter\":\"3\"}", "dropAfter"}, {"{\"headers\":[\"no colon\"]}", "headers"},
        {"{\"status\":42}", "status"},          {"[{\"path\":\"/a\"}, 7]", "object"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_szJson);
        std::vector<SRule> rules;
        std::string error;
        EXPECT_FALSE(distserver::ParseRules(c.m_szJson, rules, error));
        EXPECT_NE(error.find(c.m_szReason), std::string::npos) << error;
        EXPECT_TRUE(rules.empty());
    }
}

// The program: reports its port on standard output and in the port file, applies --rule, stops
// cleanly on SIGTERM.
TEST(DistServerProgram, ServesRulesAndStopsOnSigterm) {
    CTempDir dir;
    std::filesystem::create_directories(dir / "root");
    {
        std::ofstream out(dir / "root" / "hello.txt");
        out << "hello";
    }
    // The child's stdout is sent to the pipe's write end, and the child closes its copy of the
    // read end.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string root = (dir / "root").string();
    const std::string portFile = (dir / "port").string();
    std::vector<std::string> args = {KESTRIX_DISTSERVER_BIN,
                                     "--root",
                                     root,
                                     "--port-file",
                                     portFile,
                                     "--rule",
                                     R"({"path":"/hello.txt","headers":["X-Cache: HIT"]})"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The binary is started from its full path, with the test's own environment.
    ASSERT_EQ(posix_spawn(&pid, KESTRIX_DISTSERVER_BIN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);

    std::string line;
    char c = 0;
    // Reading one byte at a time takes the first line and nothing after it; end of file also stops
    // the loop if the child exits first.
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::close(pipeFds[0]);
    // rfind with position 0 is a prefix test: the line must begin with the listening address.
    ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    const std::string port = line.substr(std::string("listening on 127.0.0.1:").size());
    // The port file is read only after the stdout line arrives, so the program must have written
    // the file by the time it prints that line.
    std::ifstream in(portFile);
    std::string filePort;
    in >> filePort;
    EXPECT_EQ(filePort, port);

    CCurlClient client;
    SFetchResult r = client.Fetch("http://127.0.0.1:" + port + "/hello.txt");
    EXPECT_EQ(r.m_strBody, "hello");
    EXPECT_EQ(r.Header("X-Cache"), "HIT");
    Json::Value log = ParseJson(client.Fetch("http://127.0.0.1:" + port + "/__requests").m_strBody);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"].asString(), "/hello.txt");

    // SIGTERM must lead to a normal exit with status 0, not death by the signal.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DistServerProgram, RefusesBadOptions) {
    // The cases are a root folder that does not exist, a --rule with an unknown key, a port above
    // 65535, and an unknown option. The program must refuse each one with exit status 2.
    const std::vector<std::vector<std::string>> cases = {
        {"--root", "/nonexistent-folder-for-this-test"},
        {"--root", "/tmp", "--rule", "{\"nope\":1}"},
        {"--root", "/tmp", "--port", "70000"},
        {"--bogus"},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {KESTRIX_DISTSERVER_BIN};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(args[1]);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stderr goes to /dev/null so its usage messages stay out of the test output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, KESTRIX_DISTSERVER_BIN, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

}  // namespace
