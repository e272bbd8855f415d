/*
 * Decides whether a download can reach its host from the interface table. Any interface other than
 * loopback that is up, running and has an address means alive. If such interfaces exist but none
 * qualifies, the answer is offline. With only loopback interfaces, the answer is alive only if one
 * of them is up with an address and the URL's host is a loopback name or address. The host is
 * taken from the URL with libcurl's URL parser.
 */
#include "download/NetworkLiveness.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cstring>

namespace download {

bool IsLoopbackUrl(const std::string& strUrl) {
    CURLU* pUrl = curl_url();
    if (!pUrl)
        return false;
    bool bLoopback = false;
    char* pHost = nullptr;
    // A URL that does not parse or has no host counts as not loopback.
    if (curl_url_set(pUrl, CURLUPART_URL, strUrl.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(pUrl, CURLUPART_HOST, &pHost, 0) == CURLUE_OK && pHost) {
        std::string strHost = pHost;
        // An IPv6 literal comes bracketed, as in "[::1]", and inet_pton needs it bare.
        if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']')
            strHost = strHost.substr(1, strHost.size() - 2);
        in_addr addr4{};
        in6_addr addr6{};
        if (strHost == "localhost") {
            bLoopback = true;
        } else if (inet_pton(AF_INET, strHost.c_str(), &addr4) == 1) {
            bLoopback = (ntohl(addr4.s_addr) >> 24) == 127;
        } else if (inet_pton(AF_INET6, strHost.c_str(), &addr6) == 1) {
            bLoopback = IN6_IS_ADDR_LOOPBACK(&addr6);
        }
    }
    curl_free(pHost);
    curl_url_cleanup(pUrl);
    return bLoopback;
}

bool IsNetworkAliveFor(const std::vector<SInterfaceFact>& vecInterfaces, const std::string& strUrl) {
    bool bOnlyLoopback = true;
    for (const auto& fact : vecInterfaces) {
        if (fact.bLoopback)
            continue;
        bOnlyLoopback = false;
        if (fact.bUp && fact.bRunning && fact.bHasAddress)
            return true;
    }
    // Other interfaces exist but none is up: the machine is offline, whatever the URL.
    if (!bOnlyLoopback)
        return false;
    // Here loopback needs to be up with an address but not running, and an empty table reaches the
    // final false.
    for (const auto& fact : vecInterfaces) {
        if (fact.bLoopback && fact.bUp && fact.bHasAddress)
            return IsLoopbackUrl(strUrl);
    }
    return false;
}

bool IsNetworkAliveFor(const std::string& strUrl) {
    return IsNetworkAliveFor(platform::ReadInterfaceAddresses(), strUrl);
}

}  // namespace download
