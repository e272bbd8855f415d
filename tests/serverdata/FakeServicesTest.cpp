// The maker's services as the distribution server plays them: each path answers as its service
// does and keeps the call.
#include <gtest/gtest.h>

#include "ServerDataRig.h"
#include "download/LibcurlTool.h"

// One rig plays every service through CLibcurlTool; the helpers expect 0 even for the 403 answer
// below, so a refused request is still a finished transfer.
TEST(FakeServices, EachPathAnswersAsItsServiceAndKeepsTheCall) {
    fakeservices::SServicesConfig config;
    // Geo answers are handed out in order and the last repeats once the list runs out: fail, then
    // the success line twice.
    config.vecGeoAnswers = {"fail", "success,Land,,,,City,,,,,,,,203.0.113.9"};
    config.strQueryUserAnswer = "4711";
    SServerDataRig rig(config);
    const std::string strBase = rig.server.Server().BaseUrl();
    CLibcurlTool tool;
    auto get = [&](const std::string& strPath) {
        std::string strBody;
        EXPECT_EQ(tool.httpGet(strBase + strPath, strBody, false), 0) << strPath;
        return strBody;
    };
    auto post = [&](const std::string& strPath, const std::string& strBody) {
        std::string strResponse;
        EXPECT_EQ(tool.HttpPost(strBase + strPath, strBody, strResponse, nullptr), 0) << strPath;
        return strResponse;
    };

    // service.txt answers with the server's own /weblog URL.
    EXPECT_EQ(get("/weblog/service.txt"), strBase + "/weblog");
    EXPECT_EQ(get("/weblog/QueryUser?guid=G"), "4711");
    EXPECT_EQ(get("/geo/line"), "fail");
    EXPECT_EQ(get("/geo/line"), "success,Land,,,,City,,,,,,,,203.0.113.9");
    EXPECT_EQ(get("/geo/line"), "success,Land,,,,City,,,,,,,,203.0.113.9");
    // /collect answers by body: a form body gets a GIF and counts as kGaV1, a JSON body gets a
    // JSON object and counts as kCollector.
    EXPECT_EQ(post("/collect", "v=1&tid=UA-1&t=event").substr(0, 3), "GIF");
    EXPECT_EQ(post("/collect", R"({"actions":{}})").substr(0, 3), R"({"c)");
    post("/g/collect", "");
    post("/api/exception/send", "pid=1&type=2&exception_code=Url_Too_Many_Redirects&other=a,b");
    // The first verify is computed over the query plus x yet is answered 200, so the value after
    // verify= is not part of the digest; 0123 gets 403.
    const std::string strQuery = "parent_pid=9&timestamp=5&verify=";
    get("/api/v1/user_privacy_info?" + strQuery + fakeservices::ExpectedVerify(strQuery + "x", kTestSalt));
    get("/api/v1/user_privacy_info?" + strQuery + "0123");

    EXPECT_EQ(rig.services->Calls(fakeservices::kGeo).size(), 3u);
    EXPECT_EQ(rig.services->Calls(fakeservices::kGaV1).size(), 1u);
    EXPECT_EQ(rig.services->Calls(fakeservices::kCollector).size(), 1u);
    const auto ga4 = rig.services->Calls(fakeservices::kGa4);
    ASSERT_EQ(ga4.size(), 1u);
    EXPECT_EQ(ga4[0].nStatus, 204);
    const auto exception = rig.services->Calls(fakeservices::kException);
    ASSERT_EQ(exception.size(), 1u);
    EXPECT_EQ(exception[0].request.m_strBody, "pid=1&type=2&exception_code=Url_Too_Many_Redirects&other=a,b");
    const auto privacy = rig.services->Calls(fakeservices::kPrivacy);
    ASSERT_EQ(privacy.size(), 2u);
    EXPECT_EQ(privacy[0].nStatus, 200);
    EXPECT_EQ(privacy[1].nStatus, 403);
    // A path that is no service still serves the folder's files.
    rig.server.WriteFile("pics/a.png", "PNG");
    EXPECT_EQ(get("/pics/a.png"), "PNG");
}

// downloaderXml keys become numbers, crossEnd and privacy values are kept as JSON text, and fields
// left out keep defaults, such as [] for strBannerDefault.
TEST(FakeServices, AConfigurationFileSetsRepliesAndRefusesWrongShapes) {
    fakeservices::SServicesConfig config;
    std::string strError;
    ASSERT_TRUE(fakeservices::ParseServicesConfig(
        R"({"salt":"s1","downloaderXml":{"77":"<Downloader/>"},"crossEnd":{"ab":{"status":200}},
            "privacy":[{"lang_code":"en"}],"geoAnswers":["a","b"]})",
        config, strError))
        << strError;
    EXPECT_EQ(config.strSalt, "s1");
    EXPECT_EQ(config.mapDownloaderXml.at(77), "<Downloader/>");
    EXPECT_EQ(config.mapCrossEnd.at("ab"), R"({"status":200})");
    EXPECT_EQ(config.strPrivacyReply, R"([{"lang_code":"en"}])");
    EXPECT_EQ(config.vecGeoAnswers, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(config.strBannerDefault, "[]");
    // A crossEnd array, a geoAnswers string, a top-level array and cut-off JSON each fail with a
    // message, and strCrossEndDefault keeps its default.
    for (const char* pszBad : {R"({"crossEnd":[1]})", R"({"geoAnswers":"a"})", "[]", "{"}) {
        fakeservices::SServicesConfig untouched;
        EXPECT_FALSE(fakeservices::ParseServicesConfig(pszBad, untouched, strError)) << pszBad;
        EXPECT_FALSE(strError.empty()) << pszBad;
        EXPECT_EQ(untouched.strCrossEndDefault, fakeservices::SServicesConfig().strCrossEndDefault);
    }
}
