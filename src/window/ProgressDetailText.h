#pragma once
// The running page's detail line in the chosen language: "12.4 of 48.0 MB · 3.1 MB/s · about
// 12 s left" while the product installer arrives, the stage's word while it is checked and
// installed, the countdown while the engine waits to try again. Every piece is a text of the
// language file with "%1" (and "%2") where the numbers go; a piece the skin lacks is left out.

#include <string>

#include "session/ProgressDetail.h"

namespace window {

struct SDetailTexts {
    std::string strSize;         // "%1 of %2 MB"
    std::string strRate;         // "%1 MB/s"
    std::string strRateKb;       // "%1 KB/s", below a megabyte per second
    std::string strLeftSeconds;  // "about %1 s left"
    std::string strLeftMinutes;  // "about %1 min left", from a minute on
    std::string strVerifying;
    std::string strInstalling;
    std::string strRetrying;  // "Connection lost, retrying in %1 s"

    // Takes the text when strKey names one of the pieces ("detail_size", ...); false otherwise.
    bool Take(const std::string& strKey, const std::string& strText);
};

// The number with that many decimals in the number format of the language (its code, as
// FuntionImpl::GetLanguageCode gives it): its decimal mark and its digits.
std::string LocalNumber(double value, int nDecimals, const std::string& strLanguageCode);

std::string ProgressDetailText(const session::SProgressDetail& detail, const SDetailTexts& texts,
                               const std::string& strLanguageCode);

}  // namespace window
