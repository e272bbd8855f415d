// The data service: signed URLs, the two replies, and the privacy and banner threads against a
// local data service that checks the signature.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "ServerDataRig.h"
#include "config/DataService.h"
#include "support/RecordingEventSink.h"

namespace {

// Bundles the rig, a recording event sink, a log capture and an installer state whose record the
// constructor seeds. Posted message ids go into posted under the mutex, so Posted can copy the
// list while the callback appends.
struct SDataRun {
    SServerDataRig rig;
    CScopedRecordingSink sink;
    CLogLines log;
    CInstallerState state;
    std::vector<uint32_t> posted;
    std::mutex postedMutex;

    SDataRun() {
        state.Record().m_nMainPid = 4021;
        // These fallbacks stay in the record when a language gets no usable link, so
        // privacyLinkFor and licenseLinkFor return them for de's empty tc and fr's empty p.
        state.Record().m_strPrivacyUrl = "https://www.example/privacy";
        state.Record().m_strLicenseUrl = "https://www.example/terms";
        // Banner pictures land here named by sort and extension, for example sort 2 with a .jpg
        // URL becomes 2.jpg.
        state.SetWorkFolder(rig.WorkFolder());
        state.SetPostMessage([this](uint32_t nMsg, intptr_t, intptr_t) {
            std::lock_guard lock(postedMutex);
            posted.push_back(nMsg);
        });
    }
    std::vector<uint32_t> Posted() {
        std::lock_guard lock(postedMutex);
        return posted;
    }
    // Absolute URL on the local server under /pics/, matching the files WriteFile puts at
    // pics/<name>.
    std::string PictureUrl(const std::string& strName) { return rig.server.Url("/pics/" + strName); }
};

}  // namespace

// Pins the digest and both query builders to fixed strings for pid 4021, a fixed timestamp and
// kTestSalt: parameters in name order, the banner query with type=1, then verify with a lowercase
// hex digest. Any change in parameter order, spelling or signing fails here.
TEST(DataService, DigestsAndSignedQueries) {
    EXPECT_EQ(FuntionImpl::GetMd5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(FuntionImpl::GetMd5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(dataservice::PrivacyQuery(4021, 1765800000, kTestSalt),
              "parent_pid=4021&timestamp=1765800000&verify=a8e953e12eb7a7311203b231300fa5de");
    EXPECT_EQ(dataservice::BannerQuery("zh-cn", 4021, 1765800000, kTestSalt),
              "lang_code=zh-cn&parent_pid=4021&timestamp=1765800000&type=1&verify="
              "dae41513a85a36544b6579d844bcc750");
}

TEST(DataService, UrlsUseTheTestServiceWithTheSwitchAndNeverLogTheSalt) {
    SServerDataRig rig;
    auto pSettings = std::make_shared<CDeploymentSettings>();
    // The salt is built into this JSON, so the log check at the end can search for it.
    ASSERT_TRUE(pSettings->LoadFromBytes(std::string(R"({"dataService":{"production":"https://data.example",
        "test":"https://data-test.example","salt":")") +
                                         kTestSalt + "\"}}"));
    SetDeploymentSettings(pSettings);
    CLogLines log;
    for (bool bTest : {false, true}) {
        // The switch file is rewritten each round and the URLs follow it, so round false expects
        // the production base and round true the test base.
        rig.SetTestEnv(bTest);
        const std::string strBase = bTest ? "https://data-test.example" : "https://data.example";
        const std::string strPrivacy = FuntionImpl::GetPrivacyUrl(4021);
        // With 2 as the second argument the query carries lang_code=zh-cn.
        const std::string strBanner = FuntionImpl::GetBannerPicUrl(4021, 2);
        // rfind at position 0 is a starts-with check; the timestamp is not fixed here, so only the
        // prefix is compared.
        EXPECT_EQ(strPrivacy.rfind(strBase + "/api/v1/user_privacy_info?parent_pid=4021&timestamp=", 0), 0u)
            << strPrivacy;
        EXPECT_EQ(strBanner.rfind(strBase + "/api/v1/banners?lang_code=zh-cn&parent_pid=4021&timestamp=", 0),
                  0u)
            << strBanner;
        // The signature is the one the service computes from the query and its salt.
        const std::string strQuery = strPrivacy.substr(strPrivacy.find('?') + 1);
        // Plus 8 skips the eight characters of &verify=, leaving only the hex digest to compare.
        EXPECT_EQ(strQuery.substr(strQuery.find("&verify=") + 8),
                  fakeservices::ExpectedVerify(strQuery, kTestSalt));
    }
    // Each round logs one TCP and one BAN line, so two of each over the false and true rounds.
    EXPECT_EQ(log.Starting(" TCP: parent_pid=4021&timestamp=").size(), 2u);
    EXPECT_EQ(log.Starting(" BAN: lang_code=zh-cn&parent_pid=4021&timestamp=").size(), 2u);
    EXPECT_EQ(log.Count(kTestSalt), 0u);
}

// Both parsers get each text and must agree on result and count. A top-level array is Parsed with
// one entry per element, even 1, null or urls that is not a list; an object with numeric code 200
// is Parsed but gives no entries, while "200", 500, or a code inside an array element give
// BadCode. Unparsable or empty text is NotJson, while [] with trailing text and a bare 42 are
// Parsed.
TEST(DataService, RepliesAreCheckedBeforeTheirEntriesAreRead) {
    using dataservice::EReplyResult;
    struct SCase {
        const char* pszText;
        EReplyResult result;
        size_t nEntries;
    } cases[] = {
        {R"([{"lang_code":"en","urls":[]},{"lang_code":"de"}])", EReplyResult::Parsed, 2},
        {R"({"code":200,"data":[{"lang_code":"en"}]})", EReplyResult::Parsed, 0},
        {R"({"code":"200"})", EReplyResult::BadCode, 0},
        {R"({"code":500})", EReplyResult::BadCode, 0},
        {R"([{"code":200,"lang_code":"en"}])", EReplyResult::BadCode, 0},
        {R"([{"lang_code":"en"})", EReplyResult::NotJson, 0},
        {"", EReplyResult::NotJson, 0},
        {"[] trailing", EReplyResult::Parsed, 0},
        {"42", EReplyResult::Parsed, 0},
        {R"([1, "x", null, {"urls":"not a list"}])", EReplyResult::Parsed, 4},
    };
    for (const auto& c : cases) {
        std::vector<dataservice::SPrivacyEntry> privacy;
        std::vector<dataservice::SBannerEntry> banners;
        std::string strErrors;
        EXPECT_EQ(dataservice::ParsePrivacyReply(c.pszText, privacy, strErrors), c.result) << c.pszText;
        EXPECT_EQ(privacy.size(), c.nEntries) << c.pszText;
        EXPECT_EQ(dataservice::ParseBannerReply(c.pszText, banners, strErrors), c.result) << c.pszText;
        EXPECT_EQ(banners.size(), c.nEntries) << c.pszText;
    }
    std::vector<dataservice::SBannerEntry> banners;
    std::string strErrors;
    ASSERT_EQ(dataservice::ParseBannerReply(
                  R"([{"banner_url":"http://p/1.png","jump_url":"http://j","prompt":"Caf\u00e9","sort":3},)"
                  R"({"banner_url":7,"sort":"2"}])",
                  banners, strErrors),
              EReplyResult::Parsed);
    EXPECT_EQ(banners[0].strPicUrl, "http://p/1.png");
    EXPECT_EQ(banners[0].strJumpUrl, "http://j");
    EXPECT_EQ(banners[0].strPrompt, "Caf\xc3\xa9");
    EXPECT_EQ(banners[0].nSort, 3);
    EXPECT_EQ(banners[1].strPicUrl, "7");
    EXPECT_EQ(banners[1].nSort, 0);

    // The extension runs from the last dot to the end: 1.png gives .png, with no dot in the path
    // the host's dot gives .example/pic, and a URL with no dot at all gives an empty result.
    EXPECT_EQ(dataservice::PictureExtension("http://p.example/a/1.png"), ".png");
    EXPECT_EQ(dataservice::PictureExtension("http://p.example/pic"), ".example/pic");
    EXPECT_EQ(dataservice::PictureExtension("http://localhost/pic"), "");
}

TEST(DataService, PrivacyLinksAreStoredPerLanguage) {
    SDataRun run;
    run.rig.Configure([](auto& c) {
        // For en the later p entry replaces p-old; an empty url, as de's tc and fr's p, leaves the
        // record's fallback in place.
        c.strPrivacyReply = R"([
          {"lang_code":"en","urls":[{"field":"p","url":"https://e/p-old"},{"field":"tc","url":"https://e/tc"},
                                    {"field":"p","url":"https://e/p"},{"field":"x","url":"https://e/x"}]},
          {"lang_code":"de","urls":[{"field":"p","url":"https://d/p"},{"field":"tc","url":""}]},
          {"lang_code":"fr","urls":[{"field":"p","url":""}]}])";
    });
    EXPECT_EQ(GetRirPrivacy(run.state), 0);
    const CConfigure& record = run.state.Record();
    EXPECT_EQ(record.privacyLinkFor("en"), "https://e/p");
    EXPECT_EQ(record.licenseLinkFor("en"), "https://e/tc");
    EXPECT_EQ(record.privacyLinkFor("de"), "https://d/p");
    EXPECT_EQ(record.licenseLinkFor("de"), "https://www.example/terms");
    EXPECT_EQ(record.privacyLinkFor("fr"), "https://www.example/privacy");
    // This reply raises two FlowError events, DL005 before DL004, yet the thread still returns 0.
    EXPECT_EQ(run.sink.Events(), (std::vector<SRecordedEvent>{{"Other", "FlowError", "DL005", false},
                                                              {"Other", "FlowError", "DL004", false}}));
    EXPECT_EQ(run.log.Count(" Get Rir tcp1: 0, 0, "), 1u);
    EXPECT_EQ(run.log.Count(" Get Rir tcp2: 1, 0"), 1u);
    EXPECT_EQ(run.log.Count(" Get Rir tcp3: 2, p, 11"), 1u);
    // Exactly one call reaches the service, it is answered 200, and its parent_pid comes from the
    // record.
    const auto calls = run.rig.services->Calls(fakeservices::kPrivacy);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].nStatus, 200);
    EXPECT_EQ(calls[0].mapQuery.at("parent_pid"), "4021");
}

TEST(DataService, AWrongSaltGetsNothingStored) {
    SDataRun run;
    run.rig.UseDeployment("Zz9yXx8wVv7uTt6s");  // the program signs with another salt than the service
    run.rig.Configure(
        [](auto& c) { c.strPrivacyReply = R"([{"lang_code":"en","urls":[{"field":"p","url":"x"}]}])"; });
    GetRirPrivacy(run.state);
    EXPECT_EQ(run.state.Record().privacyLinkFor("en"), "https://www.example/privacy");
    const auto calls = run.rig.services->Calls(fakeservices::kPrivacy);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].nStatus, 403);
    // A 403 answer is a transfer that worked: its "code" 403 ends the thread.
    EXPECT_EQ(run.log.Count(" Get Rir tcp fail: {\"code\":403"), 1u);
}

// Every banner request is closed before any header; the thread makes three requests with three
// Ban1 lines, never logs Ban2 and posts nothing.
TEST(DataService, AnUnreachableServiceIsTriedThreeTimes) {
    SDataRun run;
    run.rig.Drop("/api/v1/banners");
    GetRirBanner(run.state);
    EXPECT_EQ(run.rig.server.RequestsFor("/api/v1/banners").size(), 3u);
    EXPECT_EQ(run.log.Starting(" Get Rir Ban1: ").size(), 3u);
    EXPECT_EQ(run.log.Count(" Get Rir Ban2: "), 0u);
    EXPECT_TRUE(run.Posted().empty());
}

TEST(DataService, BannersAreDownloadedStoredAndAnnounced) {
    SDataRun run;
    // The same size and last argument go to Content below, so the downloaded bytes are compared
    // with what was written.
    run.rig.server.WriteFile("pics/one.png", 3000, 11);
    run.rig.server.WriteFile("pics/two.jpg", 5000, 12);
    run.state.SetLanguage(4);  // German
    run.rig.Configure([&](auto& c) {
        // Only the de reply is set, so the call must carry lang_code=de to get these two entries.
        c.mapBannerReplies["de"] = R"([{"banner_url":")" + run.PictureUrl("one.png") +
                                   R"(","jump_url":"https://j/1","prompt":"Eins","sort":1},)"
                                   R"({"banner_url":")" +
                                   run.PictureUrl("two.jpg") +
                                   R"(","jump_url":"https://j/2","prompt":"Zwei","sort":2}])";
    });
    EXPECT_EQ(GetRirBanner(run.state), 0);

    const auto calls = run.rig.services->Calls(fakeservices::kBanners);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mapQuery.at("lang_code"), "de");
    EXPECT_EQ(calls[0].mapQuery.at("type"), "1");
    const std::string strWork = run.rig.WorkFolder();
    // Banners are looked up by sort; the local path is the work folder plus sort plus the URL's
    // extension, 1 and .png giving 1.png.
    const SBannerInfo first = run.state.Record().getBanner(1);
    EXPECT_EQ(first, (SBannerInfo{run.PictureUrl("one.png"), "https://j/1", "Eins", strWork + "/1.png", 1}));
    EXPECT_EQ(run.state.Record().getBanner(2).strLocalPath, strWork + "/2.jpg");
    EXPECT_EQ(ReadWholeFile(strWork + "/1.png"), CDistServerFixture::Content(0, 3000, 11));
    EXPECT_EQ(ReadWholeFile(strWork + "/2.jpg"), CDistServerFixture::Content(0, 5000, 12));
    // Exactly one WM_BANNER_READY is posted for the two stored pictures.
    EXPECT_EQ(run.Posted(), std::vector<uint32_t>{WM_BANNER_READY});
    EXPECT_EQ(run.log.Count(" Get Rir Ban5: 1"), 2u);
}

TEST(DataService, AMissingOrUnsafePictureStopsTheAnnouncement) {
    SDataRun run;
    run.rig.server.WriteFile("pics/one.png", 1000, 1);
    run.rig.server.WriteFile("pics/three.png", 1000, 3);
    run.rig.Configure([&](auto& c) {
        // Five entries at indexes 0 to 4: one.png with sort 1, a picture the server lacks with
        // sort 2, three.png with sort 5, the same URL plus /.. with sort 6, and an empty URL with
        // sort 7.
        c.strBannerDefault = R"([{"banner_url":")" + run.PictureUrl("one.png") +
                             R"(","sort":1},)"
                             R"({"banner_url":")" +
                             run.PictureUrl("missing.png") +
                             R"(","sort":2},)"
                             R"({"banner_url":")" +
                             run.PictureUrl("three.png") +
                             R"(","sort":5},)"
                             R"({"banner_url":")" +
                             run.PictureUrl("three.png") +
                             R"(/..","sort":6},)"
                             R"({"banner_url":"","sort":7}])";
    });
    GetRirBanner(run.state);
    // Handling goes on past the failed picture: sorts 1 and 5 are stored, while 2 and 6 stay
    // empty.
    EXPECT_EQ(run.state.Record().getBanner(1).nSort, 1);
    EXPECT_EQ(run.state.Record().getBanner(5).strLocalPath, run.rig.WorkFolder() + "/5.png");
    EXPECT_EQ(run.state.Record().getBanner(2), SBannerInfo{});
    EXPECT_EQ(run.state.Record().getBanner(6), SBannerInfo{});
    // Three attempts for the missing picture, none for the unsafe or empty ones.
    EXPECT_EQ(run.log.Starting(" Get Rir Ban4: 1/5, ").size(), 3u);
    // Index 3, the /.. URL, is never fetched and is logged once as skipped instead.
    EXPECT_EQ(run.log.Starting(" Get Rir Ban4: 3/5, ").size(), 0u);
    EXPECT_EQ(run.log.Count(" Get Rir Ban skip 3: "), 1u);
    EXPECT_EQ(run.log.Starting(" Get Rir Ban3: 0, 4/5").size(), 1u);
    // One missing picture is enough to post nothing.
    EXPECT_TRUE(run.Posted().empty());
    // Only files for sorts 1, 5 and the failed 2 may be present; the prefix check also accepts
    // longer names that start with these.
    for (const auto& entry : std::filesystem::directory_iterator(run.rig.WorkFolder())) {
        const std::string strName = entry.path().filename().string();
        EXPECT_TRUE(strName.rfind("1.png", 0) == 0 || strName.rfind("5.png", 0) == 0 ||
                    strName.rfind("2.png", 0) == 0)
            << strName;
    }
}
