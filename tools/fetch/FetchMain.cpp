// kestrix-fetch <url> <local-path> [--md5 <hex>] [--log <path>] [--limit-rate <bytes/s>] [--cacert <file>]
// Runs one managed download (resuming from the task file beside the local path when there is
// one), then checks the digest. --limit-rate caps the download's total rate (k, m, g: powers of
// 1024), spread over its connections; --cacert trusts the CA certificates of a PEM file instead of
// the system's store for this run. Exit status: 0 done (and digest right), the engine's result code
// otherwise, 100 for a digest mismatch, 2 for a bad command line.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "download/DownLoadImpl.h"
#include "download/RateText.h"
#include "log/LogSetup.h"
#include "log/Logging.h"

namespace {

constexpr int kExitDigestMismatch = 100;
constexpr int kExitUsage = 2;

// Progress on standard error, one update per whole percent.
class CStderrProgress : public IDownloadProgressSink {
  public:
    void OnDownloadProgress(int64_t nDownloaded, int64_t nTotal) override {
        if (nTotal <= 0)
            return;
        if (nDownloaded > nTotal)
            nDownloaded = nTotal;
        int nPercent = static_cast<int>(nDownloaded * 100 / nTotal);
        if (nPercent == m_nLastPercent)
            return;
        m_nLastPercent = nPercent;
        std::fprintf(stderr, "\r%3d%%  %lld / %lld bytes", nPercent, static_cast<long long>(nDownloaded),
                     static_cast<long long>(nTotal));
        std::fflush(stderr);
        m_bPrinted = true;
    }
    void Finish() {
        if (m_bPrinted)
            std::fputc('\n', stderr);
    }

  private:
    int m_nLastPercent = -1;
    bool m_bPrinted = false;
};

void ConfigureLog(const std::string& strLogPath) {
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Format, runlog::kLogLineFormat);
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    if (strLogPath.empty()) {
        conf.setGlobally(el::ConfigurationType::Enabled, "false");
        conf.setGlobally(el::ConfigurationType::ToFile, "false");
    } else {
        conf.setGlobally(el::ConfigurationType::ToFile, "true");
        conf.setGlobally(el::ConfigurationType::Filename, strLogPath);
    }
    el::Loggers::reconfigureLogger(el::base::consts::kDefaultLoggerId, conf);
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: kestrix-fetch <url> <local-path> [--md5 <hex>] [--log <path>] [--limit-rate <bytes/s>] "
        "[--cacert <file>]\n");
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::string strUrl, strPath, strMd5, strLog;
    STransferOptions options;
    int nPositional = 0;
    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg == "--md5" || strArg == "--log" || strArg == "--limit-rate" || strArg == "--cacert") {
            if (i + 1 >= argc)
                return Usage();
            std::string strValue = argv[++i];
            if (strArg == "--md5") {
                strMd5 = strValue;
            } else if (strArg == "--log") {
                strLog = strValue;
            } else if (strArg == "--cacert") {
                if (strValue.empty())
                    return Usage();
                options.strCaFile = strValue;
            } else if (!download::ParseByteRate(strValue, options.nMaxBytesPerSecond)) {
                std::fprintf(stderr,
                             "kestrix-fetch: --limit-rate needs a positive number of bytes per second\n");
                return Usage();
            }
        } else if (nPositional == 0) {
            strUrl = strArg;
            ++nPositional;
        } else if (nPositional == 1) {
            strPath = strArg;
            ++nPositional;
        } else {
            return Usage();
        }
    }
    if (nPositional != 2)
        return Usage();
    for (char& c : strMd5)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');

    // A file-size limit then shows up as a file that cannot be sized (code 7), not as a crash.
    std::signal(SIGXFSZ, SIG_IGN);
    // A peer that closes mid-send is a failed transfer, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    ConfigureLog(strLog);

    // Benchmark switches, not options: KESTRIX_FETCH_BENCH="no-syncs" takes the syncs out of the
    // plan saves, "after-download" digests only after the download (comma-separated words).
    const char* pBench = std::getenv("KESTRIX_FETCH_BENCH");
    const std::string strBench = pBench ? std::string(",") + pBench + "," : "";
    if (strBench.find(",no-syncs,") != std::string::npos)
        download::SetDurableSaves(false);
    const bool bDigestAfter = strBench.find(",after-download,") != std::string::npos;

    CStderrProgress progress;
    CDownLoadImpl download(&progress);
    download.SetTransferOptions(options);
    // The digest follows the download, so the check after it reads only what is left.
    download.SetRunningDigest(!strMd5.empty() && !bDigestAfter);
    std::string strCdnSummary;
    int nResult = download.SuperDownloadFile(strUrl, strPath, strCdnSummary, false);
    progress.Finish();
    if (!strCdnSummary.empty())
        std::fprintf(stderr, "CDN: %s\n", strCdnSummary.c_str());
    if (nResult != DownloadSuccess) {
        std::fprintf(stderr, "kestrix-fetch: download failed with code %d\n", nResult);
        return nResult;
    }
    if (!strMd5.empty() && CDownLoadImpl::checkMD5(strPath, strMd5, "", "") != 1) {
        std::fprintf(stderr, "kestrix-fetch: MD5 of %s is %s, expected %s\n", strPath.c_str(),
                     CDownLoadImpl::FileMd5Hex(strPath).c_str(), strMd5.c_str());
        return kExitDigestMismatch;
    }
    return 0;
}
