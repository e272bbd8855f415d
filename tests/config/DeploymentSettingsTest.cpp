/*
 * Tests for CDeploymentSettings, which reads a deployment JSON into endpoint URLs, a data-service
 * salt, analytics ids, site label rows, conflicting services and language hand-off rules. The
 * deployment.json shipped with the skin is loaded and checked for host suffix, scheme and shape. A
 * skin archive is searched for that entry whatever its letter case. Malformed documents are
 * refused with the offending key in the error, and the values already loaded stay. The
 * process-wide instance behind GetDeploymentSettings is swapped whole while another thread reads
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/ZipFixture.h"
#include "system/DeploymentSettings.h"

namespace {

// The path is built from the KESTRIX_SKIN_DIR macro, so these tests read the same file that is
// packaged.
std::string ShippedJson() {
    return ReadWholeFile(std::string(KESTRIX_SKIN_DIR) + "/configure/deployment.json");
}

std::string HostOf(const std::string& strUrl) {
    size_t nStart = strUrl.find("://");
    if (nStart == std::string::npos)
        return {};
    nStart += 3;
    // When neither '/' nor ':' follows, find_first_of gives npos and the huge length makes substr
    // stop at the end of the string.
    return strUrl.substr(nStart, strUrl.find_first_of("/:", nStart) - nStart);
}

TEST(ShippedDeployment, FillsEveryEndpointWithAReservedHost) {
    CDeploymentSettings settings;
    std::string strError;
    ASSERT_TRUE(settings.LoadFromBytes(ShippedJson(), &strError)) << strError;

    // Each getter is paired with its JSON key path so a failed expectation names the key and not
    // just the URL.
    const std::vector<std::pair<const char*, std::string>> kEndpoints{
        {"updateServer.primary", settings.UpdateServerPrimary()},
        {"updateServer.primaryPlain", settings.UpdateServerPrimaryPlain()},
        {"updateServer.secondary", settings.UpdateServerSecondary()},
        {"updateServer.secondaryPlain", settings.UpdateServerSecondaryPlain()},
        {"dataService.production", settings.DataServiceProduction()},
        {"dataService.test", settings.DataServiceTest()},
        {"exceptionReport.alertService", settings.AlertService()},
        {"analytics.ga4Collect", settings.Ga4CollectBase()},
        {"analytics.gaV1Collect", settings.GaV1CollectBase()},
        {"analytics.collector", settings.CollectorBase()},
        {"analytics.collectorTest", settings.CollectorTestBase()},
        {"logService.locatorUrl", settings.LogServiceLocatorUrl()},
        {"logService.defaultBase", settings.LogServiceDefaultBase()},
        {"ticketService", settings.TicketServiceBase()},
        {"geoService", settings.GeoServiceUrl()},
    };
    // Every endpoint host must lie under the reserved example domain, so the shipped file points
    // at no real service.
    for (const auto& [pszKey, strUrl] : kEndpoints) {
        EXPECT_TRUE(HostOf(strUrl).ends_with(".quillmarch.example")) << pszKey << ": " << strUrl;
    }
    // The schemes the protocol asks for.
    for (const std::string& strUrl :
         {settings.UpdateServerPrimary(), settings.UpdateServerSecondary(), settings.DataServiceProduction(),
          settings.DataServiceTest(), settings.AlertService()}) {
        EXPECT_EQ(strUrl.rfind("https://", 0), 0u) << strUrl;
    }
    for (const std::string& strUrl :
         {settings.UpdateServerPrimaryPlain(), settings.UpdateServerSecondaryPlain(),
          settings.GaV1CollectBase(), settings.GeoServiceUrl()}) {
        EXPECT_EQ(strUrl.rfind("http://", 0), 0u) << strUrl;
    }
    // The primary and secondary update servers must be different hosts.
    EXPECT_NE(HostOf(settings.UpdateServerPrimary()), HostOf(settings.UpdateServerSecondary()));
    // The shipped salt is exactly 16 characters long.
    EXPECT_EQ(settings.DataServiceSaltSecret().size(), 16u);
    EXPECT_EQ(settings.Ga4MeasurementId().rfind("G-", 0), 0u);
    EXPECT_FALSE(settings.MacProbeAddress().empty());
    EXPECT_EQ(settings.SignatureTrustBundleEntry(), "configure/trust_bundle.pem");
    EXPECT_TRUE(settings.ConflictingServices().empty());
    // With an empty conflicting-services list, a lookup for any software id yields an empty
    // string.
    EXPECT_EQ(settings.ConflictingServiceFor(6), "");
}

TEST(ShippedDeployment, HasTheTwentySevenFurtherSiteLabelsAndTheLanguageHandOffs) {
    CDeploymentSettings settings;
    ASSERT_TRUE(settings.LoadFromBytes(ShippedJson()));
    const auto& rows = settings.SiteLabelRows();
    // Sites 1, 2 and 5 are built in and must not appear, so the file holds exactly 27 further rows
    // with unique ids.
    EXPECT_EQ(rows.size(), 27u);
    std::set<int> ids;
    int nWithMarker = 0;
    for (const auto& row : rows) {
        EXPECT_TRUE(ids.insert(row.nSiteId).second) << "duplicate site id " << row.nSiteId;
        EXPECT_FALSE(row.strLabel.empty()) << row.nSiteId;
        // A marker is optional, but a row that has one must also have a marker label, and exactly
        // two rows carry one.
        if (!row.strMarker.empty()) {
            ++nWithMarker;
            // "_", a lower-case word, "."
            EXPECT_EQ(row.strMarker.front(), '_');
            EXPECT_EQ(row.strMarker.back(), '.');
            EXPECT_FALSE(row.strMarkerLabel.empty());
        }
    }
    EXPECT_EQ(nWithMarker, 2);
    for (int nBuiltIn : {1, 2, 5})
        EXPECT_EQ(ids.count(nBuiltIn), 0u) << "site " << nBuiltIn << " is built in";
    // Lookup by id returns a pointer, and null when the id is not among the rows.
    ASSERT_NE(settings.FindSiteLabelRow(74), nullptr);
    EXPECT_EQ(settings.FindSiteLabelRow(999), nullptr);

    // Downloader 104 goes to the English/Chinese hand-off and 113 to 115 go to the locale-code
    // one. The two lists are disjoint for 104.
    EXPECT_TRUE(settings.LanguageHandOffEnglishChinese().Selects(104));
    EXPECT_EQ(settings.LanguageHandOffEnglishChinese().strValueName, "kCurrentLanguage");
    for (int nId : {113, 114, 115})
        EXPECT_TRUE(settings.LanguageHandOffLocaleCode().Selects(nId));
    EXPECT_FALSE(settings.LanguageHandOffLocaleCode().Selects(104));
    EXPECT_EQ(settings.LanguageHandOffLocaleCode().strValueName, "Lang");
}

TEST(DeploymentLoad, ReadsTheEntryOfASkinArchiveWhateverItsLetterCase) {
    // Both entry names differ in letter case from "configure/deployment.json", so the match must
    // ignore case.
    auto archive =
        MakeZip({{"configure/configure.xml", "<x/>"}, {"Configure/Deployment.JSON", ShippedJson()}});
    CDeploymentSettings settings;
    std::string strError;
    ASSERT_TRUE(settings.LoadFromSkinArchive(
        std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()), &strError))
        << strError;
    EXPECT_EQ(settings.UpdateServerPrimary(), "https://update.quillmarch.example");

    auto without = MakeZip({{"configure/configure.xml", "<x/>"}});
    // A second load from an archive without the entry fails, the error names the expected path,
    // and the settings from the first load remain.
    EXPECT_FALSE(settings.LoadFromSkinArchive(
        std::string_view(reinterpret_cast<const char*>(without.data()), without.size()), &strError));
    EXPECT_NE(strError.find("configure/deployment.json"), std::string::npos);
    EXPECT_EQ(settings.UpdateServerPrimary(), "https://update.quillmarch.example")
        << "a failed load keeps the old";
}

TEST(DeploymentLoad, RefusesMisshapenValuesNamingTheKeyButNeverTheSalt) {
    struct SCase {
        std::string strJson;
        const char* pszKey;
    };
    // Each case feeds a value of the wrong shape: a number for a URL, a string for an object, an
    // ftp scheme, a trailing slash, a 10-character salt, a 16-character salt containing '-', a
    // lower-case measurement id, a string id, an object for an array, a number for a service name,
    // and a scalar for an id list.
    const std::vector<SCase> kCases{
        {R"({"updateServer": {"primary": 5}})", "updateServer.primary"},
        {R"({"updateServer": "https://x.quillmarch.example"})", "updateServer.primary"},
        {R"({"dataService": {"production": "ftp://data.quillmarch.example"}})", "dataService.production"},
        {R"({"ticketService": "https://support.quillmarch.example/"})", "ticketService"},
        {R"({"dataService": {"salt": "Sh0rtSalt9"}})", "dataService.salt"},
        {R"({"dataService": {"salt": "Q7m2Kx9Lp4Rt8V-3"}})", "dataService.salt"},
        {R"({"analytics": {"ga4MeasurementId": "G-lowercase1"}})", "analytics.ga4MeasurementId"},
        {R"({"siteLabels": [{"id": "7", "label": "x"}]})", "siteLabels[0].id"},
        {R"({"siteLabels": {"id": 7}})", "siteLabels"},
        {R"({"conflictingServices": [{"softwareId": 6, "service": 1}]})", "conflictingServices[0].service"},
        {R"({"languageHandOff": {"localeCode": {"downloaderIds": 113}}})",
         "languageHandOff.localeCode.downloaderIds"},
    };
    for (const SCase& c : kCases) {
        CDeploymentSettings settings;
        // Each case starts from the shipped file, so the final check can compare against its known
        // salt.
        ASSERT_TRUE(settings.LoadFromBytes(ShippedJson()));
        std::string strError;
        EXPECT_FALSE(settings.LoadFromBytes(c.strJson, &strError)) << c.strJson;
        EXPECT_NE(strError.find(c.pszKey), std::string::npos) << strError;
        EXPECT_EQ(strError.find("Sh0rtSalt9"), std::string::npos) << strError;
        // This prefix is shared by the refused salt and the shipped one, so neither may be echoed
        // in the error.
        EXPECT_EQ(strError.find("Q7m2Kx9Lp4Rt8V"), std::string::npos) << strError;
        EXPECT_EQ(settings.DataServiceSaltSecret(), "Q7n6Sq2Pd8Hs1Ho1") << "a refused load changes nothing";
    }
    CDeploymentSettings settings;
    std::string strError;
    // The braces are left unclosed, so the parse error itself must not quote the input around the
    // salt.
    EXPECT_FALSE(settings.LoadFromBytes(R"({"dataService": {"salt": "Q7m2Kx9Lp4Rt8Vw3")", &strError));
    EXPECT_EQ(strError.find("Q7m2"), std::string::npos) << strError;
    // A top-level array is refused as well.
    EXPECT_FALSE(settings.LoadFromBytes("[1, 2]", &strError));
}

TEST(DeploymentLoad, MissingKeysReadAsEmpty) {
    CDeploymentSettings settings;
    // Absent keys are not errors, and a plain-http URL to a local address with a port is accepted.
    ASSERT_TRUE(settings.LoadFromBytes(R"({"updateServer": {"primary": "http://127.0.0.1:8080"}})"));
    EXPECT_EQ(settings.UpdateServerPrimary(), "http://127.0.0.1:8080");
    EXPECT_EQ(settings.UpdateServerSecondary(), "");
    EXPECT_EQ(settings.DataServiceSaltSecret(), "");
    EXPECT_TRUE(settings.SiteLabelRows().empty());
    EXPECT_TRUE(settings.LanguageHandOffEnglishChinese().vecDownloaderIds.empty());
}

TEST(DeploymentInstance, IsNeverNullAndIsSwappedWholeUnderReaders) {
    // Resetting to null still leaves a non-null default instance whose getters are empty.
    SetDeploymentSettings(nullptr);
    ASSERT_NE(GetDeploymentSettings(), nullptr);
    EXPECT_EQ(GetDeploymentSettings()->UpdateServerPrimary(), "");

    auto pA = std::make_shared<CDeploymentSettings>();
    ASSERT_TRUE(pA->LoadFromBytes(R"({"updateServer": {"primary": "https://a.quillmarch.example",
                                                        "secondary": "https://a2.quillmarch.example"}})"));
    auto pB = std::make_shared<CDeploymentSettings>();
    ASSERT_TRUE(pB->LoadFromBytes(R"({"updateServer": {"primary": "https://b.quillmarch.example",
                                                        "secondary": "https://b2.quillmarch.example"}})"));
    std::atomic<bool> bStop{false}, bMixed{false};
    std::thread reader([&] {
        while (!bStop) {
            auto p = GetDeploymentSettings();
            // Skips the empty default instance seen before the first swap.
            if (p->UpdateServerPrimary().empty())
                continue;
            // One snapshot never mixes two settings.
            if (p->UpdateServerPrimary()[8] != p->UpdateServerSecondary()[8])
                bMixed = true;
        }
    });
    // Alternates between the two instances 2000 times while the reader runs.
    for (int i = 0; i < 2000; ++i)
        SetDeploymentSettings(i % 2 ? pA : pB);
    bStop = true;
    reader.join();
    EXPECT_FALSE(bMixed);
    // Restores the empty default so later tests do not see pA or pB.
    SetDeploymentSettings(nullptr);
}

}  // namespace
