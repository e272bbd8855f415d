#pragma once
// The two indented JSON text forms the telemetry files and reports use. Both sort members by key,
// put one member per line, write " : " between key and value and end with a line break.

#include <json/json.h>

#include <exception>
#include <sstream>
#include <string>

namespace weblog {

// One tab per level (funnel records, collector reports).
inline std::string WriteTabIndentedJson(const Json::Value& value) {
    std::ostringstream out;
    Json::StyledStreamWriter writer("\t");
    writer.write(out, value);
    return out.str();
}

// Three spaces per level (galog.json).
inline std::string WriteSpaceIndentedJson(const Json::Value& value) {
    Json::StyledWriter writer;
    return writer.write(value);
}

// Tolerant reading: anything that is not a JSON object counts as an empty object.
inline Json::Value ParseJsonObject(const std::string& text) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 200;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    try {
        // Nesting deeper than the stack limit throws instead of failing.
        if (!Json::parseFromStream(builder, in, &value, &errors) || !value.isObject()) {
            return Json::Value(Json::objectValue);
        }
    } catch (const std::exception&) {
        return Json::Value(Json::objectValue);
    }
    return value;
}

}  // namespace weblog
