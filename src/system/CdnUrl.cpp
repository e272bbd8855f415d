/*
 * Substring test anywhere in the URL, path and query included.
 */
#include "system/CdnUrl.h"

namespace FuntionImpl {

bool IsCdnUrl(const std::string& strUrl) {
    return strUrl.find("cdn.") != std::string::npos || strUrl.find("dl.") != std::string::npos;
}

}  // namespace FuntionImpl
