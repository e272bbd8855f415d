/*
 * Fills SProxyVariables from the environment, one Environment lookup per setting.
 */
#include "platform/ProxyVariables.h"

#include <cstdlib>

namespace platform {

namespace {

std::optional<std::string> Environment(const char* pszLower, const char* pszUpper) {
    for (const char* pszName : {pszLower, pszUpper}) {
        const char* pszValue = std::getenv(pszName);
        // An empty value does not hide the other spelling, so an empty http_proxy with HTTP_PROXY
        // set yields HTTP_PROXY's value.
        if (pszValue && *pszValue)
            return std::string(pszValue);
    }
    return std::nullopt;
}

}  // namespace

SProxyVariables ReadProxyVariables() {
    SProxyVariables vars;
    vars.strHttp = Environment("http_proxy", "HTTP_PROXY");
    vars.strHttps = Environment("https_proxy", "HTTPS_PROXY");
    vars.strNoProxy = Environment("no_proxy", "NO_PROXY");
    return vars;
}

}  // namespace platform
