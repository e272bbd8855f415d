#pragma once
// A libcurl easy handle for the server's tests: one handle per client, so successive fetches reuse
// its connection as any keep-alive client would.

#include <curl/curl.h>

#include <functional>
#include <string>
#include <vector>

struct SFetchOptions {
    std::string m_strMethod;                // "" GET, "HEAD", "POST", or any other verb
    std::vector<std::string> m_vecHeaders;  // extra request header lines
    std::string m_strBody;                  // sent when the method is POST
    bool m_bFollow = false;
    long m_nMaxRedirs = 5;
    bool m_bPathAsIs = false;  // send "/../" as written
    // Called with the body bytes received so far; false aborts the transfer.
    std::function<bool(size_t)> m_fnOnData;

    SFetchOptions& Method(std::string strMethod) {
        m_strMethod = std::move(strMethod);
        return *this;
    }
    SFetchOptions& Post(std::string strBody) {
        m_strMethod = "POST";
        m_strBody = std::move(strBody);
        return *this;
    }
    SFetchOptions& Header(std::string strLine) {
        m_vecHeaders.push_back(std::move(strLine));
        return *this;
    }
    SFetchOptions& Follow(long nMaxRedirs = 5) {
        m_bFollow = true;
        m_nMaxRedirs = nMaxRedirs;
        return *this;
    }
};

struct SFetchResult {
    CURLcode m_eCode = CURLE_OK;
    long m_nStatus = 0;
    std::string m_strBody;
    std::vector<std::string> m_vecHeaders;     // "Name: value" lines of the last response, in order
    std::vector<std::string> m_vecAllHeaders;  // every header and status line of the redirect chain
    long m_nNewConnections = 0;

    std::string Header(const std::string& strName) const;  // "" when absent
    bool HasHeader(const std::string& strName) const;
};

class CCurlClient {
  public:
    CCurlClient();
    ~CCurlClient();
    CCurlClient(const CCurlClient&) = delete;
    CCurlClient& operator=(const CCurlClient&) = delete;

    SFetchResult Fetch(const std::string& strUrl, const SFetchOptions& options = {});

  private:
    CURL* m_pCurl;
};
