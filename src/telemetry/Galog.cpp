#include "telemetry/Galog.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "log/Logging.h"
#include "platform/AtomicFile.h"
#include "telemetry/weblog/StyledJson.h"

namespace {

namespace fs = std::filesystem;

// galog.json holds four small members; anything larger is not ours and counts as unreadable.
constexpr std::uintmax_t kMaxGalogBytes = 64 * 1024;

bool ReadGalog(const std::string& path, Json::Value& value) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return false;
    value = Json::Value(Json::objectValue);
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxGalogBytes)
        return true;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    value = weblog::ParseJsonObject(text);
    // A member name with a NUL in it cannot be written back as it was read (the writer would
    // cut it short and repeat another member's name), so it is dropped.
    for (const std::string& name : value.getMemberNames()) {
        if (name.find('\0') != std::string::npos)
            value.removeMember(name.data(), name.data() + name.size(), nullptr);
    }
    return true;
}

// Replaced as a whole, so a crash never leaves half a file.
void WriteGalog(const std::string& path, const Json::Value& value) {
    if (!platform::WriteFileAtomically(path, weblog::WriteSpaceIndentedJson(value), 0644))
        LOG(INFO) << " galog.json cannot be written: " << path << ": " << std::strerror(errno);
}

bool HasInt(const Json::Value& v, const char* key, int expected) {
    return v.isMember(key) && v[key].isInt() && v[key].asInt() == expected;
}

}  // namespace

SLocalDate TodayLocal() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string GalogPath(const std::string& dataFolder) {
    return dataFolder + "/galog.json";
}

bool GalogCheckNewDay(const std::string& dataFolder, const SLocalDate& today) {
    const std::string path = GalogPath(dataFolder);
    Json::Value value(Json::objectValue);
    const bool exists = ReadGalog(path, value);
    if (exists && HasInt(value, "year", today.year) && HasInt(value, "month", today.month) &&
        HasInt(value, "day", today.day)) {
        return false;
    }
    value["year"] = today.year;
    value["month"] = today.month;
    value["day"] = today.day;
    WriteGalog(path, value);
    return true;
}

int GalogUpdateVersion(const std::string& dataFolder, const std::string& version) {
    const std::string path = GalogPath(dataFolder);
    Json::Value value(Json::objectValue);
    if (!ReadGalog(path, value)) {
        Json::Value fresh(Json::objectValue);
        fresh["version"] = version;
        WriteGalog(path, fresh);
        return 0;
    }
    if (!value.isMember("version")) {
        value["version"] = version;
        WriteGalog(path, value);
        return 0;
    }
    if (!value["version"].isString() || value["version"].asString() != version) {
        value["version"] = version;
        WriteGalog(path, value);
        return 1;
    }
    return 2;
}
