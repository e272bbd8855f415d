#pragma once
// The CDN rule shared by the product record, the URL choice and the download watch.

#include <string>

namespace FuntionImpl {

// True when the URL contains "cdn." or "dl." anywhere (case-sensitive).
bool IsCdnUrl(const std::string& strUrl);

}  // namespace FuntionImpl
