#pragma once
// Site labels and source types for telemetry.

#include <string>
#include <vector>

namespace FuntionImpl {

// One site-label row of the deployment settings: the label of a site id, and optionally a
// second label used when the (lower-cased) extra download URL contains the marker.
struct SSiteLabelRow {
    int nSiteId = 0;
    std::string strLabel;
    std::string strMarker;       // e.g. "_brand."; empty: no variant
    std::string strMarkerLabel;  // label when the marker is found
};

// "PPC" for the paid-traffic sites, "SEO" for every other id.
std::string GetSourceType(int nSiteId);

// The label of a site id. The built-in rows (1, 2, 5) come first, then the deployment rows in
// order; an unknown id gives its decimal text. The URL is lower-cased before any marker test.
std::string GetSiteLabel(int nSiteId, const std::string& strExtraDownloadUrl,
                         const std::vector<SSiteLabelRow>& extraRows);
// Built-in rows only.
std::string GetSiteLabel(int nSiteId, const std::string& strExtraDownloadUrl);

}  // namespace FuntionImpl
