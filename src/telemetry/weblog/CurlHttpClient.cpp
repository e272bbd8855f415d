/*
 * Sends report POSTs with libcurl, building a fresh easy handle per call. The client object holds
 * the options, a proxy and, per calling thread, the last HTTP status and response body. Post sets
 * the handle's options in a chain that stops at the first failure, performs the transfer and
 * stores the results keyed by the calling thread's id, so GetStatus and GetResponse only see the
 * caller's own request. Failures become timestamped lines appended to an optional log file under a
 * process-wide mutex.
 */
#include "telemetry/weblog/CurlHttpClient.h"

#include <curl/curl.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/ControlFiles.h"
#include "system/ReplyText.h"

namespace {

// Shared by all clients in the process, so lines from their concurrent requests do not interleave
// in one file.
std::mutex g_failureLogMutex;

}  // namespace

// curl_global_init is not thread-safe, so call_once runs it a single time however many clients or
// GET calls start concurrently.
void EnsureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

CurlHttpClient::CurlHttpClient(SOptions options) : m_options(std::move(options)) {
    EnsureCurlGlobalInit();
}

void CurlHttpClient::SetProxy(const std::string& proxy) {
    std::lock_guard lock(m_proxyMutex);
    m_strProxy = proxy;
}

std::string CurlHttpClient::GetProxy() const {
    std::lock_guard lock(m_proxyMutex);
    return m_strProxy;
}

long CurlHttpClient::GetStatus() const {
    std::lock_guard lock(m_statusMutex);
    auto it = m_status.find(std::this_thread::get_id());
    // 0 when this thread has never completed a transfer on this client; a failed transfer leaves
    // the thread's earlier status in place.
    return it == m_status.end() ? 0 : it->second;
}

std::string CurlHttpClient::GetResponse() const {
    std::lock_guard lock(m_responseMutex);
    auto it = m_response.find(std::this_thread::get_id());
    return it == m_response.end() ? std::string() : it->second;
}

void CurlHttpClient::LogFailure(const char* format, int code) const {
    if (m_options.failureLogPath.empty())
        return;
    const std::filesystem::path path(m_options.failureLogPath);
    std::error_code ec;
    // Nobody creates the folder: failures are only kept where someone asked for them.
    if (!std::filesystem::is_directory(path.parent_path(), ec))
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[256];
    // Fields are written without zero padding, so hour 9 and minute 5 appear as 9:5.
    int n = std::snprintf(line, sizeof line, "[%u/%u/%u-%u:%u:%u] ", unsigned(local.tm_year + 1900),
                          unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour),
                          unsigned(local.tm_min), unsigned(local.tm_sec));
    if (n < 0)
        return;
    // The caller's format takes the code as its one %d; text beyond the 256 bytes is cut off.
    std::snprintf(line + n, sizeof line - size_t(n), format, code);
    std::lock_guard lock(g_failureLogMutex);
    const int fd = platform::OpenOwnFileForAppend(path.string());
    if (fd < 0)
        return;
    const size_t length = std::strlen(line);
    const ssize_t written = ::write(fd, line, length);
    (void)written;  // a failure line that cannot be written is lost, like the failure
    ::close(fd);
}

int CurlHttpClient::Post(const std::string& url, const std::string& headerLine, const std::string& body) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        LogFailure("Failed to create CURL connection\n", 0);
        return CURLE_FAILED_INIT;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string response;
    curl_slist* headers = nullptr;
    CURLcode code = CURLE_OK;

    // Each option that fails ends the request with its own failure line.
    auto set = [&](CURLcode result, const char* failure) {
        if (result != CURLE_OK) {
            LogFailure(failure, result);
            // code keeps the failing option's result, which Post returns as an int.
            code = result;
        }
        return result == CURLE_OK;
    };

    const std::string proxy = GetProxy();
    bool ok =
        set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer), "Failed to set error buffer [%d]\n") &&
        set(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()), "Failed to set CURLOPT_URL [%d]\n") &&
        set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L), "Failed to CURLOPT_FOLLOWLOCATION [%d]\n") &&
        set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_options.connectTimeoutSeconds),
            "Failed to set connection time out [%d]\n") &&
        set(curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_options.totalTimeoutSeconds),
            "Failed to set time out [%d]\n") &&
        set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FuntionImpl::AppendReplyText),
            "Failed to set CURLOPT_WRITEFUNCTION [%d]\n") &&
        set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response), "Failed to set CURLOPT_WRITEDATA [%d]\n");
    // These options are set without checking their results; only the header and POST options below
    // can still end the request.
    if (ok) {
        // Redirects may only lead to web addresses, never to files or other schemes.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        // libcurl opens the jar by path: it must be a plain file of ours, never a planted link.
        if (!m_options.cookieFile.empty() && platform::EnsureOwnPlainFile(m_options.cookieFile)) {
            curl_easy_setopt(curl, CURLOPT_COOKIEFILE, m_options.cookieFile.c_str());
            curl_easy_setopt(curl, CURLOPT_COOKIEJAR, m_options.cookieFile.c_str());
        }
        if (!proxy.empty())
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        // With no header line the list stays null, which tells libcurl to add no custom headers.
        if (!headerLine.empty())
            headers = curl_slist_append(headers, headerLine.c_str());
        // The size is given before the data, so libcurl sends exactly body.size() bytes instead of
        // measuring the text with strlen; body lives until perform returns because the caller
        // holds it.
        ok = set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers),
                 "Failed to set CURLOPT_HTTPHEADER [%d]\n") &&
             set(curl_easy_setopt(curl, CURLOPT_POST, 1L), "Failed to set CURLOPT_POST [%d]\n") &&
             set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
                 "Failed to set CURLOPT_POSTFIELDS [%d]\n") &&
             set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str()),
                 "Failed to set CURLOPT_POSTFIELDS [%d]\n");
    }
    if (ok) {
        // A transfer error returns its CURLcode and stores nothing; any HTTP status, 404 included,
        // counts as success here and is left for the caller to judge through GetStatus.
        code = curl_easy_perform(curl);
        if (code != CURLE_OK) {
            LogFailure("Failed to perform request [%d]\n", code);
        } else {
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            const auto id = std::this_thread::get_id();
            {
                std::lock_guard lock(m_statusMutex);
                m_status[id] = status;
            }
            std::lock_guard lock(m_responseMutex);
            m_response[id] = std::move(response);
        }
    }
    // Freeing a null list does nothing, so this runs on every path that got a handle.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return static_cast<int>(code);
}
