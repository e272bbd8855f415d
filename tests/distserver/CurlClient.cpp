/*
 * Runs HTTP requests for the tests through one libcurl easy handle. Fetch clears the handle's
 * options, sets them again from SFetchOptions, and runs the transfer; OnBody collects the body and
 * can stop it early, and OnHeader collects header lines. Header and HasHeader then search the
 * lines kept for the last response, ignoring case.
 */
#include "CurlClient.h"

#include <strings.h>

namespace {

// A static object, so curl_global_init runs during static initialization and curl_global_cleanup
// runs at exit.
struct SCurlGlobal {
    SCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~SCurlGlobal() { curl_global_cleanup(); }
} g_curlGlobal;

// The body callback gets one pointer, so this bundles the result it fills with the options that
// hold the abort hook.
struct SSink {
    SFetchResult* m_pResult;
    const SFetchOptions* m_pOptions;
};

// The hook is given the total body size so far. Returning 0 instead of size * count makes libcurl
// stop the transfer with CURLE_WRITE_ERROR.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<SSink*>(user);
    sink->m_pResult->m_strBody.append(data, size * count);
    if (sink->m_pOptions->m_fnOnData && !sink->m_pOptions->m_fnOnData(sink->m_pResult->m_strBody.size())) {
        return 0;
    }
    return size * count;
}

// libcurl calls this once per header line, including each status line and the blank line after the
// headers. A status line starts a new response, so clearing here leaves m_vecHeaders with the last
// response of a redirect chain only. m_vecAllHeaders keeps every line of the chain, blank ones
// included.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* result = static_cast<SFetchResult*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    if (line.rfind("HTTP/", 0) == 0) {
        result->m_vecHeaders.clear();
    } else if (!line.empty()) {
        result->m_vecHeaders.push_back(line);
    }
    result->m_vecAllHeaders.push_back(line);
    return size * count;
}

}  // namespace

// A line matches when its colon sits exactly at strName's length and the text before it equals
// strName, ignoring case. For example, "Content-Type: text/xml" matches "content-type" because the
// colon is at 12. Spaces after the colon are skipped, and a value of only spaces gives "".
std::string SFetchResult::Header(const std::string& strName) const {
    for (const std::string& line : m_vecHeaders) {
        size_t colon = line.find(':');
        if (colon == strName.size() && strncasecmp(line.c_str(), strName.c_str(), colon) == 0) {
            size_t start = line.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return {};
}

// The same name check, but it tells a header with an empty value apart from a missing one, which
// Header cannot.
bool SFetchResult::HasHeader(const std::string& strName) const {
    for (const std::string& line : m_vecHeaders) {
        if (line.size() > strName.size() && line[strName.size()] == ':' &&
            strncasecmp(line.c_str(), strName.c_str(), strName.size()) == 0) {
            return true;
        }
    }
    return false;
}

CCurlClient::CCurlClient() : m_pCurl(curl_easy_init()) {}

CCurlClient::~CCurlClient() {
    curl_easy_cleanup(m_pCurl);
}

SFetchResult CCurlClient::Fetch(const std::string& strUrl, const SFetchOptions& options) {
    SFetchResult result;
    SSink sink{&result, &options};
    // The reset clears the previous fetch's options but keeps the handle's open connections, so a
    // later fetch can reuse them.
    curl_easy_reset(m_pCurl);
    curl_easy_setopt(m_pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
    // a safety net against a hung test, not a measurement
    curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, &result);
    if (options.m_bFollow) {
        curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(m_pCurl, CURLOPT_MAXREDIRS, options.m_nMaxRedirs);
    }
    if (options.m_bPathAsIs) {
        curl_easy_setopt(m_pCurl, CURLOPT_PATH_AS_IS, 1L);
    }
    // HEAD uses NOBODY so curl does not wait for a body. A POST passes its length, so bodies with
    // zero bytes or of any size are sent whole; other verbs such as DELETE go through
    // CUSTOMREQUEST.
    if (options.m_strMethod == "HEAD") {
        curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 1L);
    } else if (options.m_strMethod == "POST") {
        curl_easy_setopt(m_pCurl, CURLOPT_POSTFIELDS, options.m_strBody.c_str());
        curl_easy_setopt(m_pCurl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(options.m_strBody.size()));
    } else if (!options.m_strMethod.empty()) {
        curl_easy_setopt(m_pCurl, CURLOPT_CUSTOMREQUEST, options.m_strMethod.c_str());
    }
    curl_slist* headers = nullptr;
    for (const std::string& line : options.m_vecHeaders) {
        headers = curl_slist_append(headers, line.c_str());
    }
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, headers);
    result.m_eCode = curl_easy_perform(m_pCurl);
    // The status stays 0 when no response arrived. NUM_CONNECTS is the number of new connections
    // this transfer opened, 0 when it reused one.
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &result.m_nStatus);
    curl_easy_getinfo(m_pCurl, CURLINFO_NUM_CONNECTS, &result.m_nNewConnections);
    // The handle is detached from the header list before the list is freed, so it keeps no pointer
    // to freed memory.
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return result;
}
