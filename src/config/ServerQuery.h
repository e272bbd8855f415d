#pragma once
// The server product query: which update server is asked, the query text, finding the Downloader
// element in a reply and loading it into the product record, and the background query thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class CConfigure;
class CDeploymentSettings;
class CInstallerState;

namespace serverquery {

// The longest query URL, in bytes.
inline constexpr size_t kMaxQueryUrlLength = 511;

struct SQueryServer {
    std::string strBase;  // "scheme://host[:port]"
    const char* pszLogLabel = "com";
};

// TestEnv: the plain-HTTP primary server ("cn"); a secondary site: the secondary server ("cn");
// otherwise the primary server ("com").
SQueryServer ChooseQueryServer(bool bTestEnv, bool bSecondarySite, const CDeploymentSettings& settings);

// "/queryDownloader?LanguageId=..&SoftWareID=..&SiteID=.." with "&package_type=2" on a 64-bit system.
std::string QueryPath(int32_t nLanguageId, int32_t nSoftwareId, int32_t nSiteId, bool b64Bit);

// The first "<Downloader>" element of a reply body, from its opening through its closing tag.
std::optional<std::string> FindDownloaderElement(std::string_view body);

// Loads one Downloader element into the record's fields (the element table), then state 2, source
// 1 and the two download URLs as candidates. 0 (state 1) when it is not XML with a root element.
// The caller holds the record's query lock when other threads may use the record.
int LoadDownloaderElement(const std::string& strXml, CConfigure& record);

// The millisecond clock the query times itself with; tests replace it (null restores the steady
// clock).
void SetQueryClockForTests(std::function<int64_t()> fnMillis);

}  // namespace serverquery

// The background query thread: query, then parse unless the install worker has started meanwhile.
// Always 0.
int AsyncGetRirInfoThreadFunc(CInstallerState& state);
