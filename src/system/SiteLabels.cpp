/*
 * Maps a site id to the label and source type used in telemetry. GetSiteLabel lower-cases the
 * extra download URL once. It then answers the built-in ids 1, 2 and 5 from its switch, tries the
 * deployment rows next and falls back to the id's decimal text.
 */
#include "system/SiteLabels.h"

namespace FuntionImpl {
namespace {

std::string AsciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

std::string GetSourceType(int nSiteId) {
    // These eight ids give "PPC", e.g. 74; any other id, e.g. 75, gives "SEO".
    for (int paid : {2, 8, 74, 84, 206, 293, 305, 338}) {
        if (nSiteId == paid)
            return "PPC";
    }
    return "SEO";
}

std::string GetSiteLabel(int nSiteId, const std::string& strExtraDownloadUrl,
                         const std::vector<SSiteLabelRow>& extraRows) {
    const std::string url = AsciiLower(strExtraDownloadUrl);
    switch (nSiteId) {
        case 1:
            return "QM";
        case 2:
            // Bing is tested before Yahoo, so a URL holding both "_bing_" and "_yahoo_" is
            // labelled Bing.
            if (Contains(url, "_bing_") || Contains(url, "_bing."))
                return "Bing";
            if (Contains(url, "_yahoo_") || Contains(url, "_yahoo."))
                return "Yahoo";
            return "DIRAZ";
        case 5:
            return "Kestrix";
        default:
            break;
    }
    // Only the first row with a matching id decides; later rows with that id are never reached.
    // The marker is lower-cased as well, so "_Brand." matches a URL ending "_brand.exe".
    for (const auto& row : extraRows) {
        if (row.nSiteId != nSiteId)
            continue;
        if (!row.strMarker.empty() && url.find(AsciiLower(row.strMarker)) != std::string::npos) {
            return row.strMarkerLabel;
        }
        return row.strLabel;
    }
    return std::to_string(nSiteId);
}

std::string GetSiteLabel(int nSiteId, const std::string& strExtraDownloadUrl) {
    return GetSiteLabel(nSiteId, strExtraDownloadUrl, {});
}

}  // namespace FuntionImpl
