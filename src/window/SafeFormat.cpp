#include "window/SafeFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

namespace window {

namespace {

struct SConversion {
    size_t begin = 0, end = 0;  // the conversion's characters in the template
    char type = 0;
};

// Reads the conversion starting at the '%' at pos; nothing when it is not one we fill.
std::optional<SConversion> ReadConversion(const std::string& t, size_t pos) {
    size_t i = pos + 1;
    while (i < t.size() && std::strchr("-+ #0", t[i]) && i - pos <= 5)
        ++i;
    auto digits = [&](size_t limit) {
        size_t n = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            ++i;
            if (++n > limit)
                return false;
        }
        return true;
    };
    if (!digits(2))
        return std::nullopt;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits(2))
            return std::nullopt;
    }
    // A wide-text template may say %lf; it means the same.
    if (i < t.size() && t[i] == 'l')
        ++i;
    if (i >= t.size())
        return std::nullopt;
    return SConversion{pos, i + 1, t[i]};
}

// Finds the single conversion of the wanted types; nothing when there is none, more than one, or
// any other '%' sequence than "%%".
std::optional<SConversion> SingleConversion(const std::string& t, const char* types) {
    std::optional<SConversion> found;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%')
            continue;
        if (i + 1 < t.size() && t[i + 1] == '%') {
            ++i;
            continue;
        }
        auto c = ReadConversion(t, i);
        if (!c || !std::strchr(types, c->type) || found)
            return std::nullopt;
        found = c;
        i = c->end - 1;
    }
    return found;
}

// The literal text between conversions, with "%%" made one '%'.
void AppendLiteral(std::string& out, const std::string& t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
        out += t[i];
        if (t[i] == '%' && i + 1 < end && t[i + 1] == '%')
            ++i;
    }
}

}  // namespace

std::string FormatTemplate(const std::string& strTemplate, double value) {
    auto c = SingleConversion(strTemplate, "fFeEgGaA");
    if (!c)
        return strTemplate;
    // The conversion alone, rebuilt from what was checked above, is the only format printf sees.
    std::string spec = strTemplate.substr(c->begin, c->end - c->begin);
    if (spec.size() >= 2 && spec[spec.size() - 2] == 'l')
        spec.erase(spec.size() - 2, 1);
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
    if (n < 0)
        return strTemplate;
    std::string out;
    AppendLiteral(out, strTemplate, 0, c->begin);
    out.append(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
    AppendLiteral(out, strTemplate, c->end, strTemplate.size());
    return out;
}

std::string FormatTemplateText(const std::string& strTemplate, const std::string& strValue) {
    auto c = SingleConversion(strTemplate, "s");
    if (!c || c->end - c->begin != 2)
        return strTemplate;
    std::string out;
    AppendLiteral(out, strTemplate, 0, c->begin);
    out += strValue;
    AppendLiteral(out, strTemplate, c->end, strTemplate.size());
    return out;
}

}  // namespace window
