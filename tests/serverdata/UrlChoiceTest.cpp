// The download URL choice, the CDN failure counter in the settings store, and the proxy log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ServerDataRig.h"
#include "config/UrlChoice.h"
#include "platform/SettingsStore.h"

namespace {

const char kProduct[] = "Kestrix Toolkit";

// Sets environment variables for one test and puts the old values back.
class CScopedEnv {
  public:
    void Set(const char* pszName, const char* pszValue) {
        const char* pszOld = std::getenv(pszName);
        m_saved.emplace_back(pszName, pszOld ? std::optional<std::string>(pszOld) : std::nullopt);
        if (pszValue)
            ::setenv(pszName, pszValue, 1);
        else
            ::unsetenv(pszName);
    }
    ~CScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace

TEST(UrlChoice, TakesTheFirstCandidateThatIsNotACdn) {
    CTempDir dir;
    platform::CSettingsStore store(dir.Path().string());
    struct SCase {
        std::vector<std::string> candidates;
        std::string expected;
    } cases[] = {
        {{"https://cdn.example/a.run", "https://files.example/a.run"}, "https://files.example/a.run"},
        {{"https://dl.example/a.run", "http://mirror.example/a.run", "http://other.example/a.run"},
         "http://mirror.example/a.run"},
        {{"https://cdn.example/a.run", "https://x.dl.example/a.run"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        CLogLines log;
        EXPECT_EQ(checkRemotePath(c.candidates, kProduct, store), c.expected);
        EXPECT_EQ(log.Count(" isForbidCDN: 0"), 1u);
        const std::string strLine =
            c.expected.empty() ? " checkRemotePath fail: -1" : " UrlUsed: " + c.expected;
        EXPECT_EQ(log.Count(strLine), 1u);
    }
}

TEST(UrlChoice, CdnCounterCountsUpAndBarsAtFour) {
    CTempDir dir;
    platform::CSettingsStore store(dir.Path().string());
    const std::string strKey = CdnCounterKey(kProduct);
    EXPECT_EQ(strKey, "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrix Toolkit");
    struct SCase {
        std::optional<std::string> before;
        bool bForbiddenBefore;
        std::string after;
        bool bForbiddenAfter;
    } cases[] = {
        {std::nullopt, false, "1", false}, {"3", false, "4", true},  {"12", true, "13", true},
        {"abc", false, "1", false},        {"0", false, "1", false}, {"-5", false, "1", false},
        {"4x", true, "5", true},           {"", false, "1", false},
    };
    for (const auto& c : cases) {
        store.DeleteKey(strKey);
        if (c.before) {
            ASSERT_TRUE(store.WriteString(strKey, kCdnCounterValue, *c.before));
        }
        EXPECT_EQ(isCdnForbidden(kProduct, store), c.bForbiddenBefore) << c.before.value_or("(none)");
        EXPECT_TRUE(addCdnFailure(kProduct, store));
        EXPECT_EQ(store.ReadString(strKey, kCdnCounterValue), c.after) << c.before.value_or("(none)");
        EXPECT_EQ(isCdnForbidden(kProduct, store), c.bForbiddenAfter) << c.before.value_or("(none)");
    }
    ASSERT_TRUE(store.WriteString(strKey, kCdnCounterValue, "4"));
    CLogLines log;
    checkRemotePath({"http://files.example/a.run"}, kProduct, store);
    EXPECT_EQ(log.Count(" isForbidCDN: 1"), 1u);
}

TEST(UrlChoice, AnUnwritableStoreAnswersFalse) {
    CTempDir dir;
    std::ofstream(dir / "file") << "not a folder";
    platform::CSettingsStore store((dir / "file").string());
    EXPECT_FALSE(isCdnForbidden(kProduct, store));
    EXPECT_FALSE(addCdnFailure(kProduct, store));
}

TEST(UrlChoice, ProxyLogAnswersTheLastTextPresent) {
    struct SCase {
        SProxyConfig config;
        int nExpected;
        std::vector<std::string> lines;
    } cases[] = {
        {{true, 0, std::nullopt, std::nullopt, "localhost,.corp"},
         3,
         {" Get proxy: 1, 0", " Proxy info3: localhost,.corp"}},
        {{true, 0, std::nullopt, std::nullopt, std::nullopt}, 0, {" Get proxy: 1, 0"}},
        {{true, 0, "http://wpad/proxy.pac", std::nullopt, std::nullopt},
         1,
         {" Proxy info1: http://wpad/proxy.pac"}},
        {{true, 0, "http://wpad/p.pac", "proxy:3128", "localhost"},
         3,
         {" Proxy info1: http://wpad/p.pac", " Proxy info2: proxy:3128", " Proxy info3: localhost"}},
        {{false, 12180, std::nullopt, "proxy:3128", std::nullopt}, 0, {" Get proxy: 0, 12180"}},
    };
    for (const auto& c : cases) {
        CLogLines log;
        EXPECT_EQ(GetIEProxyConfig(c.config), c.nExpected);
        for (const auto& line : c.lines)
            EXPECT_EQ(log.Count(line), 1u) << line;
    }
}

TEST(UrlChoice, ProxySettingsComeFromTheEnvironmentWithoutCredentialsInTheLog) {
    CScopedEnv env;
    for (const char* pszName :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
        env.Set(pszName, nullptr);
    }
    EXPECT_EQ(GetIEProxyConfig(), 0);

    env.Set("http_proxy", "http://alice:s3cret@proxy.corp:3128");
    env.Set("HTTPS_PROXY", "http://alice:s3cret@proxy.corp:3129");
    env.Set("no_proxy", "localhost,127.0.0.1");
    const SProxyConfig config = CurrentUserProxyConfig();
    EXPECT_FALSE(config.strAutoConfigUrl);
    EXPECT_EQ(config.strProxy,
              "http=http://alice:s3cret@proxy.corp:3128;https=http://alice:s3cret@proxy.corp:3129");
    EXPECT_EQ(config.strBypass, "localhost,127.0.0.1");

    CLogLines log;
    EXPECT_EQ(GetIEProxyConfig(), 3);
    EXPECT_EQ(log.Count(" Proxy info2: http=http://***@proxy.corp:3128;https=http://***@proxy.corp:3129"),
              1u);
    EXPECT_EQ(log.Count("s3cret"), 0u);

    env.Set("HTTPS_PROXY", nullptr);
    EXPECT_EQ(CurrentUserProxyConfig().strProxy, "http://alice:s3cret@proxy.corp:3128");
}
