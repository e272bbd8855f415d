/*
 * Turns a progress snapshot into one line of localized text. Take routes each language-file key
 * into its template slot, and ProgressDetailText picks the stage. For a download it joins the
 * size, rate and time-left pieces with a middle dot, skipping any piece whose template is empty or
 * whose value is missing. Numbers pass through LocalNumber, which prints them in fixed notation
 * and then swaps digits and decimal mark for the language. Fill puts them into "%1" and "%2".
 */
#include "window/ProgressDetailText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace window {

namespace {

// Binary megabyte: 1048576 bytes.
constexpr double kMegabyte = 1024.0 * 1024.0;
constexpr const char* kSeparator = " \u00B7 ";

// "%1" and "%2" filled in one pass, so a value is never read as a placeholder.
std::string Fill(const std::string& strTemplate, const std::string& strFirst,
                 const std::string& strSecond = {}) {
    std::string out;
    for (size_t i = 0; i < strTemplate.size(); ++i) {
        // A '%' that is not followed by 1 or 2, or that ends the template, is copied as is, so
        // "%3" stays literal. Example: "%1 of %2 MB" with "12.4" and "48.0" gives "12.4 of 48.0
        // MB".
        if (strTemplate[i] == '%' && i + 1 < strTemplate.size() &&
            (strTemplate[i + 1] == '1' || strTemplate[i + 1] == '2')) {
            out += strTemplate[i + 1] == '1' ? strFirst : strSecond;
            ++i;
        } else {
            out += strTemplate[i];
        }
    }
    return out;
}

// Languages whose decimal mark is a comma.
bool CommaDecimal(const std::string& code) {
    // Compared against the table's code column; "zh-cn", "ja", "ar" and other codes not listed
    // keep the point.
    for (std::string_view c : {"de", "fr", "es", "ru", "pt", "it", "nl", "id", "tr", "se", "cz"})
        if (code == c)
            return true;
    return false;
}

}  // namespace

bool SDetailTexts::Take(const std::string& strKey, const std::string& strText) {
    std::string* target = strKey == "detail_size"           ? &strSize
                          : strKey == "detail_rate"         ? &strRate
                          : strKey == "detail_rate_kb"      ? &strRateKb
                          : strKey == "detail_left_seconds" ? &strLeftSeconds
                          : strKey == "detail_left_minutes" ? &strLeftMinutes
                          : strKey == "detail_verifying"    ? &strVerifying
                          : strKey == "detail_installing"   ? &strInstalling
                          : strKey == "detail_retrying"     ? &strRetrying
                                                            : nullptr;
    if (!target)
        return false;
    *target = strText;
    return true;
}

std::string LocalNumber(double value, int nDecimals, const std::string& strLanguageCode) {
    char buffer[64];
    // Fixed notation with nDecimals digits; if the 64-byte buffer cannot hold it, the result is an
    // empty string rather than a truncated number.
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, nDecimals);
    if (ec != std::errc())
        return {};
    std::string out;
    for (const char* p = buffer; p != end; ++p) {
        // For "ar", 3.5 becomes Arabic-Indic three, the Arabic decimal separator and Arabic-Indic
        // five, while a minus sign passes through unchanged.
        if (strLanguageCode == "ar") {
            // Arabic-Indic digits and the Arabic decimal separator.
            static const char* const kDigits[] = {"\u0660", "\u0661", "\u0662", "\u0663", "\u0664",
                                                  "\u0665", "\u0666", "\u0667", "\u0668", "\u0669"};
            if (*p >= '0' && *p <= '9')
                out += kDigits[*p - '0'];
            else
                out += *p == '.' ? "\u066B" : std::string(1, *p);
        } else if (*p == '.' && CommaDecimal(strLanguageCode)) {
            out += ',';
        } else {
            out += *p;
        }
    }
    return out;
}

std::string ProgressDetailText(const session::SProgressDetail& detail, const SDetailTexts& texts,
                               const std::string& strLanguageCode) {
    using EKind = session::SProgressDetail::EKind;
    auto number = [&](double value, int nDecimals) { return LocalNumber(value, nDecimals, strLanguageCode); };
    switch (detail.eKind) {
        case EKind::None:
            return {};
        case EKind::Verifying:
            return texts.strVerifying;
        case EKind::Installing:
            return texts.strInstalling;
        case EKind::Retrying:
            // An empty retry template gives an empty line rather than a bare number.
            return texts.strRetrying.empty() ? std::string()
                                             : Fill(texts.strRetrying, number(detail.nRetryInSeconds, 0));
        case EKind::Downloading:
            break;
    }
    std::vector<std::string> parts;
    // Size is skipped when the total is unknown (zero or less). Example: 13002342 of 50331648
    // bytes reads "12.4 of 48.0 MB".
    if (detail.nTotal > 0 && !texts.strSize.empty())
        parts.push_back(
            Fill(texts.strSize, number(detail.nDone / kMegabyte, 1), number(detail.nTotal / kMegabyte, 1)));
    if (detail.rate && *detail.rate > 0) {
        // Below what shows as "1.0 MB/s" the rate reads in kilobytes, never as "0.0".
        if (*detail.rate >= 0.95 * kMegabyte) {
            if (!texts.strRate.empty())
                parts.push_back(Fill(texts.strRate, number(*detail.rate / kMegabyte, 1)));
        } else if (!texts.strRateKb.empty()) {
            parts.push_back(
                Fill(texts.strRateKb, number(std::max(1.0, std::round(*detail.rate / 1024.0)), 0)));
        }
    }
    if (detail.secondsLeft) {
        // A zero or negative estimate shows as 1 s. Example: 61 s gives ceil(61 / 60) = 2 minutes,
        // while 59 s stays in seconds.
        const int64_t nSeconds = std::max<int64_t>(*detail.secondsLeft, 1);
        if (nSeconds < 60 && !texts.strLeftSeconds.empty())
            parts.push_back(Fill(texts.strLeftSeconds, number(static_cast<double>(nSeconds), 0)));
        else if (nSeconds >= 60 && !texts.strLeftMinutes.empty())
            parts.push_back(Fill(texts.strLeftMinutes, number(std::ceil(nSeconds / 60.0), 0)));
    }
    std::string out;
    // The separator goes only between pieces, so a single piece has none and no pieces give an
    // empty line.
    for (const std::string& part : parts)
        out += (out.empty() ? "" : kSeparator) + part;
    return out;
}

}  // namespace window
