// Malformed, empty, truncated and huge replies from each service take the failure path.
#include <gtest/gtest.h>

#include "ServerDataRig.h"
#include "config/CrossEndCheck.h"
#include "config/DataService.h"
#include "config/ServerQuery.h"
#include "config/ServerReply.h"
#include "support/RecordingEventSink.h"

namespace {

// A case label for failure messages, paired with the body that the fake service returns.
struct SBadReply {
    const char* pszName;
    std::string strBody;
};

// Derives the bad bodies from a valid reply. For example, a 40-character good reply gives a
// 20-character truncated one.
std::vector<SBadReply> BadReplies(const std::string& strGood) {
    // The padding alone fills kMaxReplyBytes, and a valid reply follows it. The total is therefore
    // over the limit by exactly strGood.size(), so only the size rule can reject it.
    const std::string strHuge = std::string(serverreply::kMaxReplyBytes, ' ') + strGood;
    return {
        {"empty", ""},
        {"truncated", strGood.substr(0, strGood.size() / 2)},
        {"malformed", "<html><body>502 Bad Gateway</body></html>"},
        {"binary", std::string("\x00\xff\xfe{\x01}", 6)},
        {"huge", strHuge},
        {"deep", std::string(200000, '[') + std::string(200000, ']')},
    };
}

}  // namespace

TEST(BadReplies, DownloaderXmlLeavesTheRecordToTheLabels) {
    const std::string strGood = "<Downloader><Md5>good</Md5></Downloader>";
    SServerDataRig rig;
    CScopedRecordingSink sink;
    auto cases = BadReplies(strGood);
    // An inner <b> closed by </Md5> makes mismatched tags.
    cases.push_back({"not well-formed", "<Downloader><Md5><b></Md5></Downloader>"});
    // 20000 nested <a> elements test how deep the XML reader will nest.
    std::string strDeep = "<Downloader>";
    for (int i = 0; i < 20000; ++i)
        strDeep += "<a>";
    for (int i = 0; i < 20000; ++i)
        strDeep += "</a>";
    cases.push_back({"deep element", strDeep + "</Downloader>"});
    for (const auto& c : cases) {
        rig.Configure([&](auto& config) { config.mapDownloaderXml[77] = c.strBody; });
        CConfigure record;
        record.m_nDownloaderId = 77;
        record.getDownloadInfoXml(false);
        // Each bad body must leave the record unloaded, with parse returning 0 and no Md5 taken.
        EXPECT_EQ(record.parseDownloadInfoXml(), 0) << c.pszName;
        EXPECT_EQ(record.m_nState, CConfigure::kStateNotLoaded) << c.pszName;
        EXPECT_EQ(record.m_strMd5, "") << c.pszName;
    }
}

TEST(BadReplies, CrossEndReplyAddsNothingAndKeepsTheFlag) {
    const std::string strGood =
        R"({"status":200,"data":[{"download":"http://h/a.run","launch_name":"a","install_dir":"A"}]})";
    SServerDataRig rig;
    CScopedRecordingSink sink;
    for (const auto& c : BadReplies(strGood)) {
        rig.Configure([&](auto& config) { config.mapCrossEnd["8f3a21"] = c.strBody; });
        CInstallerState state;
        // The state is marked as a toolkit and given an executable name with an id, so each case
        // really sends a request and reads the bad reply.
        state.SetToolkit(true);
        state.SetWorkFolder(rig.WorkFolder());
        state.SetExecutablePath("/tmp/KestrixToolkit_8f3a21.run");
        VerifyCrossEndIdThreadFunc(state);
        EXPECT_EQ(state.SubProgramCount(), 0u) << c.pszName;
        // The package-tracking flag still reads true after each bad reply, and no sub-program is
        // added.
        EXPECT_TRUE(state.GetPackageTracking()) << c.pszName;
    }
    EXPECT_TRUE(sink.Events().empty());
}

TEST(BadReplies, DataServiceRepliesStoreNothing) {
    SServerDataRig rig;
    rig.server.WriteFile("pics/1.png", 100, 1);
    const std::string strPrivacy = R"([{"lang_code":"en","urls":[{"field":"p","url":"https://e/p"}]}])";
    const std::string strBanner = R"([{"banner_url":")" + rig.server.Url("/pics/1.png") + R"(","sort":1}])";
    CScopedRecordingSink sink;
    auto privacyCases = BadReplies(strPrivacy);
    auto bannerCases = BadReplies(strBanner);
    // Both lists come from BadReplies in the same order, so index i pairs the same kind of fault
    // for the privacy and the banner service.
    for (size_t i = 0; i < privacyCases.size(); ++i) {
        rig.Configure([&](auto& config) {
            config.strPrivacyReply = privacyCases[i].strBody;
            config.strBannerDefault = bannerCases[i].strBody;
        });
        CInstallerState state;
        state.SetWorkFolder(rig.WorkFolder());
        // A privacy URL that is already configured must survive a bad privacy reply.
        state.Record().m_strPrivacyUrl = "https://configured/p";
        bool bPosted = false;
        // Records whether the banner path posts any message. A bad reply must not.
        state.SetPostMessage([&](uint32_t, intptr_t, intptr_t) { bPosted = true; });
        GetRirPrivacy(state);
        GetRirBanner(state);
        EXPECT_EQ(state.Record().privacyLinkFor("en"), "https://configured/p") << privacyCases[i].pszName;
        EXPECT_EQ(state.Record().getBanner(1), SBannerInfo{}) << bannerCases[i].pszName;
        EXPECT_FALSE(bPosted) << bannerCases[i].pszName;
    }
    EXPECT_TRUE(sink.Events().empty());
    // An empty reply is asked for three times, the others once.
    EXPECT_EQ(rig.services->Calls(fakeservices::kPrivacy).size(), 3u + privacyCases.size() - 1);
}
