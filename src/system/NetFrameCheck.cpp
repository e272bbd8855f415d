/*
 * Decides whether the installer must first ask for a newer .NET Framework. It takes the
 * NetFrameworkVersion key from the [Settings] section of NetFrameCheck.db in the install folder
 * and reads the installed version from the machine settings store. Both versions are split into
 * four numeric parts and compared part by part. WillShowNetFrameCheck chains these steps, and it
 * reads the settings store only when the file names a version.
 */
#include "system/NetFrameCheck.h"

#include <fstream>
#include <sstream>

#include "log/Logging.h"
#include "platform/SettingsStore.h"
#include "system/TextConvert.h"

namespace FuntionImpl {
namespace {

// _wtoi: leading blanks, optional sign, leading digits; 0 when none.
int LeadingInt(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long long n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Once n reaches 10^9, further digits are ignored. So "12345678901" stops at 1234567890.
        if (n < 1000000000ll)
            n = n * 10 + (s[i] - '0');
    }
    return static_cast<int>(negative ? -n : n);
}

}  // namespace

std::string NeedNetFrameVersionFromText(const std::string& strText) {
    std::string text = strText;
    // A leading three-byte mark is dropped before the lines are split, so it cannot become part of
    // the first line's text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    bool inSettings = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const bool terminated = end != std::string::npos;
        if (!terminated)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // On the last, unterminated line this sets pos one past the end, which ends the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();  // text mode drops it
        // The length as the line reader saw it, its line end included.
        if (Utf8Length(line) + (terminated ? 1 : 0) < 3)
            continue;
        if (line.find("[Settings]") != std::string::npos) {
            inSettings = true;
            continue;
        }
        // The search stops at a [Text] section, so a key written after it is never found.
        if (line.find("[Text]") != std::string::npos)
            break;
        if (!inSettings)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        // The key must match exactly, with no trimming: "NetFrameworkVersion = 4.8" has the key
        // "NetFrameworkVersion " and does not count. The value is returned as written.
        if (line.substr(0, eq) == "NetFrameworkVersion")
            return line.substr(eq + 1);
    }
    return {};
}

std::string GetNeedNetFrameVersion(const std::string& strFolder) {
    std::string path = strFolder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    // A missing or unopenable file yields an empty version, which WillShowNetFrameCheck treats as
    // nothing to check.
    std::ifstream in(path + "NetFrameCheck.db", std::ios::binary);
    if (!in)
        return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return NeedNetFrameVersionFromText(ss.str());
}

std::string GetLocalNetFrameVersion() {
    auto value = platform::CSettingsStore::Machine().ReadString(
        "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client", "Version");
    // A value longer than 260 characters is treated like a missing one.
    if (!value || Utf8Length(*value) > 260)
        return {};
    return *value;
}

void SplitVersion(const std::string& strVersion, std::array<int, 4>& parts) {
    // For example, "4.8.03761" gives {4,8,3761,0}, "4..2" gives {4,0,2,0}, and a fifth part in
    // "1.2.3.4.5" is ignored.
    parts = {0, 0, 0, 0};
    size_t index = 0;
    size_t start = 0;
    while (index < parts.size()) {
        size_t dot = strVersion.find('.', start);
        parts[index++] =
            LeadingInt(strVersion.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
}

bool NetFrameNeedsUpdate(const std::string& strLocal, const std::string& strNeed) {
    if (strNeed.empty())
        return false;
    std::array<int, 4> local{}, need{};
    SplitVersion(strLocal, local);
    SplitVersion(strNeed, need);
    // For example, local "4.7.2" against need "4.8" differs at the second part, and 7 < 8 gives
    // true. An empty local is all zeros, so any nonzero need gives true.
    for (size_t i = 0; i < 4; ++i) {
        if (local[i] != need[i])
            return local[i] < need[i];
    }
    return false;
}

bool WillShowNetFrameCheck(const std::string& strInstallFolder) {
    const std::string need = GetNeedNetFrameVersion(strInstallFolder);
    if (need.empty())
        return false;
    const std::string local = GetLocalNetFrameVersion();
    LOG(INFO) << " LocalNetFrame: " << local << ", NeedNetFrame: " << need;
    return NetFrameNeedsUpdate(local, need);
}

}  // namespace FuntionImpl
