#pragma once
// The report client's HTTP POST: one fresh transfer handle per request, cookies kept in a file,
// certificates checked, redirects followed. Several threads share one client; each reads back its
// own last status and response text.

#include <map>
#include <mutex>
#include <string>
#include <thread>

class CurlHttpClient {
  public:
    struct SOptions {
        std::string cookieFile;      // read and written by every request; empty: no cookies
        std::string failureLogPath;  // failure lines are appended when its folder exists
        long connectTimeoutSeconds = 3;
        long totalTimeoutSeconds = 5;  // a report never holds up the end of a run for long
    };

    explicit CurlHttpClient(SOptions options);

    // POST body with one extra header line (none when empty). Answers the transfer result
    // (0 = done); on success the HTTP status and the response are kept for the calling thread.
    int Post(const std::string& url, const std::string& headerLine, const std::string& body);

    long GetStatus() const;
    std::string GetResponse() const;

    void SetProxy(const std::string& proxy);
    std::string GetProxy() const;

  private:
    void LogFailure(const char* format, int code) const;

    SOptions m_options;
    mutable std::mutex m_proxyMutex;
    std::string m_strProxy;
    mutable std::mutex m_statusMutex;
    std::map<std::thread::id, long> m_status;
    mutable std::mutex m_responseMutex;
    std::map<std::thread::id, std::string> m_response;
};

// Makes sure libcurl's global state is set up once before the first handle.
void EnsureCurlGlobalInit();
