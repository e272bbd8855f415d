/*
 * Fetches one URL with GET through libcurl and hands back the body only on HTTP 200, after
 * escaping bytes a URL cannot carry raw. Each call builds and frees its own handle and header
 * list, sets fixed browser-style headers and a tick-based agent, and applies the connect, total
 * and stall limits from SPlainGetLimits.
 */
#include "telemetry/weblog/PlainHttpGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "system/ReplyText.h"
#include "telemetry/weblog/CurlHttpClient.h"

namespace weblog {

namespace {

constexpr long kReadBlock = 16384;

}  // namespace

std::string EscapeUnsafeUrlBytes(const std::string& url) {
    static constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        // Example: "a b|c" becomes "a%20b%7Cc" and a byte 0xC3 becomes "%C3"; buf holds the three
        // characters plus the terminator.
        if (c < 0x20 || c >= 0x7F || kUnsafe.find(ch) != std::string_view::npos) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

int PlainHttpGet(const std::string& url, std::string& out, const SPlainGetLimits& limits) {
    EnsureCurlGlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl)
        return -1;

    const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    char agent[64];
    // The steady clock's millisecond count makes the agent text differ between calls.
    std::snprintf(agent, sizeof agent, "Agent%ld", static_cast<long>(tick));

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: */*");
    headers = curl_slist_append(headers, "Accept-Language: zh-cn");
    headers = curl_slist_append(
        headers, "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    headers = curl_slist_append(headers, "Cache-Control: no-cache");

    const std::string safeUrl = EscapeUnsafeUrlBytes(url);
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, safeUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Sends "Accept-Encoding: gzip, deflate" and decodes the answer.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    // At least 1 ms, because a timeout of 0 means no limit to libcurl.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, limits.totalTimeoutMs));
    // A receive limit: give up when no byte arrives for that long.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The receive limit is rounded up to whole seconds: 6000 ms gives 6 s, 1500 ms gives 2 s, and
    // 0 still gives 1 s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (limits.receiveTimeoutMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadBlock);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FuntionImpl::AppendReplyText);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // Any transfer error, including a redirect chain longer than 10 hops, or a status other than
    // 200 returns -1; the body is appended to out rather than assigned, so earlier text in out is
    // kept.
    if (code != CURLE_OK || status != 200)
        return -1;
    out += body;
    return 0;
}

}  // namespace weblog
