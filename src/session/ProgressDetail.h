#pragma once
// The running page's detail line under the progress text: how much of the product installer has
// arrived, how fast and how long it will take, or which stage runs now, or that the engine is
// waiting to try again after the connection failed.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace session {

struct SProgressDetail {
    enum class EKind {
        None,         // nothing to add (sub-programs, the server query, the result pages)
        Downloading,  // the product installer arrives
        Verifying,    // MD5 and signature
        Installing,   // the product installer runs
        Retrying,     // the connection failed; the engine tries again in nRetryInSeconds
    };
    // A kind alone is a whole detail for the stages.
    SProgressDetail(EKind e = EKind::None) : eKind(e) {}

    EKind eKind = EKind::None;
    int64_t nDone = 0;                   // bytes (Downloading)
    int64_t nTotal = 0;                  // bytes (Downloading)
    std::optional<double> rate;          // bytes per second, once a few seconds were measured
    std::optional<int64_t> secondsLeft;  // once the estimate has settled
    int nRetryInSeconds = 0;             // Retrying

    bool operator==(const SProgressDetail&) const = default;
};

// The figures of the download's detail line from its reports. The rate is measured over the last
// few seconds, so one fast or slow moment does not swing it; the time left appears only once its
// estimate has stayed within a band for a while, and then it is kept while the download runs.
class CDownloadDetailModel {
  public:
    static constexpr int64_t kRateWindowMs = 5000;   // the rate covers this much of the past
    static constexpr int64_t kMinRateSpanMs = 2000;  // and at least this much before it is shown
    static constexpr int64_t kSettleMs = 3000;       // the estimate is watched this long
    static constexpr double kSettleBand = 0.25;      // and keep its end within 25 % of the time left

    void Reset();
    // A report of the download at nNowMs (a monotonic clock).
    SProgressDetail OnProgress(int64_t nDone, int64_t nTotal, int64_t nNowMs);
    // The engine waits nRetryInMs before it tries again: the line says so. The rate starts over.
    SProgressDetail OnRetryWait(int64_t nRetryInMs);

  private:
    std::deque<std::pair<int64_t, int64_t>> m_samples;   // (time, bytes)
    std::deque<std::pair<int64_t, double>> m_estimates;  // (time, the end it expects in seconds)
    bool m_bSettled = false;
};

}  // namespace session
