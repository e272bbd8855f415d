/*
 * Turns raw download reports into the detail line's figures. OnProgress keeps a sliding window of
 * (time, bytes) samples for the rate, and a second window of expected end times that decides when
 * the time left is steady enough to show. OnRetryWait and a backward count clear both windows
 * through Reset.
 */
#include "session/ProgressDetail.h"

#include <algorithm>
#include <cmath>

namespace session {

void CDownloadDetailModel::Reset() {
    m_samples.clear();
    m_estimates.clear();
    m_bSettled = false;
}

SProgressDetail CDownloadDetailModel::OnProgress(int64_t nDone, int64_t nTotal, int64_t nNowMs) {
    SProgressDetail detail;
    detail.eKind = SProgressDetail::EKind::Downloading;
    detail.nDone = nDone;
    detail.nTotal = nTotal;

    // A count that went back (the engine started the file over) starts the measurement over.
    if (!m_samples.empty() && (nDone < m_samples.back().second || nNowMs < m_samples.back().first))
        Reset();
    m_samples.emplace_back(nNowMs, nDone);
    // Keeps the newest sample at or before five seconds ago at the front, so the span can exceed
    // kRateWindowMs. Samples at 0, 1000 … 6000 leave 1000 at the front.
    while (m_samples.size() > 2 && m_samples[1].first <= nNowMs - kRateWindowMs)
        m_samples.pop_front();

    const int64_t nSpanMs = nNowMs - m_samples.front().first;
    if (nSpanMs < kMinRateSpanMs)
        return detail;
    const double rate = static_cast<double>(nDone - m_samples.front().second) * 1000.0 / nSpanMs;
    detail.rate = rate;
    if (rate <= 0 || nTotal <= 0) {
        m_estimates.clear();
        m_bSettled = false;
        return detail;
    }

    const double left = static_cast<double>(std::max<int64_t>(nTotal - nDone, 0)) / rate;
    // Estimates are compared by the moment they expect the end, which a steady download keeps.
    const double end = static_cast<double>(nNowMs) / 1000.0 + left;
    m_estimates.emplace_back(nNowMs, end);
    while (m_estimates.size() > 1 && m_estimates[1].first <= nNowMs - kSettleMs)
        m_estimates.pop_front();
    // This is judged only once the oldest kept estimate is kSettleMs old. Once settled, it stays
    // settled until a Reset or a zero rate. Example: 40 s left gives a band of 10 s.
    if (!m_bSettled && nNowMs - m_estimates.front().first >= kSettleMs) {
        m_bSettled = std::all_of(m_estimates.begin(), m_estimates.end(), [end, left](const auto& e) {
            return std::abs(e.second - end) <= kSettleBand * std::max(left, 1.0);
        });
    }
    if (m_bSettled)
        detail.secondsLeft = static_cast<int64_t>(std::ceil(left));
    return detail;
}

SProgressDetail CDownloadDetailModel::OnRetryWait(int64_t nRetryInMs) {
    Reset();
    SProgressDetail detail;
    detail.eKind = SProgressDetail::EKind::Retrying;
    // Rounds up to whole seconds with a floor of one: 1500 ms shows 2, and 0 ms shows 1.
    detail.nRetryInSeconds = static_cast<int>(std::max<int64_t>((nRetryInMs + 999) / 1000, 1));
    return detail;
}

}  // namespace session
