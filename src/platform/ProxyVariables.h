#pragma once
// The proxy settings of this platform: the environment's http_proxy, https_proxy and no_proxy
// (lower-case names first, then the upper-case ones, as curl and wget read them).

#include <optional>
#include <string>

namespace platform {

struct SProxyVariables {
    std::optional<std::string> strHttp;
    std::optional<std::string> strHttps;
    std::optional<std::string> strNoProxy;
};

// Each value is absent when unset or empty.
SProxyVariables ReadProxyVariables();

}  // namespace platform
