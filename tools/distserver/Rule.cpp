/*
 * Converts rules written as JSON (one object or an array of objects) to SRule values and back.
 * ParseRules parses the text with jsoncpp and hands each object to RuleFromJson. RuleFromJson
 * looks each member name up in the kKeys table, whose entries write one field through a reader
 * typed for that field, then range-checks the counts and the status. Parsing is all or nothing:
 * the caller's vector grows only after every rule has parsed. RuleToJson writes back compact JSON
 * holding only the fields that differ from a default SRule.
 */
#include "distserver/Rule.h"

#include <json/json.h>

#include <memory>
#include <sstream>

namespace distserver {

namespace {

// One JSON key and the field it sets; each reader refuses a value of the wrong type.
struct SKey {
    const char* m_szName;
    bool (*m_fnRead)(const Json::Value& v, SRule& r);
};

template <typename T>
bool ReadInt(const Json::Value& v, T& out) {
    // Only values jsoncpp reports as integral pass; strings such as "5" are refused. The value is
    // then cast to the field's own type.
    if (!v.isIntegral()) {
        return false;
    }
    out = static_cast<T>(v.asInt64());
    return true;
}

bool ReadBool(const Json::Value& v, bool& out) {
    // Only JSON true or false; 0 and 1 are refused.
    if (!v.isBool()) {
        return false;
    }
    out = v.asBool();
    return true;
}

bool ReadText(const Json::Value& v, std::string& out) {
    // Only JSON strings; numbers are not turned into text.
    if (!v.isString()) {
        return false;
    }
    out = v.asString();
    return true;
}

// Headers as ["Name: value", ...] or [["Name", "value"], ...], order kept.
bool ReadHeaders(const Json::Value& v, HeaderList& out) {
    // Entries are appended, not replaced. One bad entry fails the whole key.
    if (!v.isArray()) {
        return false;
    }
    for (const Json::Value& item : v) {
        if (item.isString()) {
            std::string line = item.asString();
            // The split is at the first colon, so "X: a:b" gives name "X" and value "a:b". Only
            // spaces after the colon are skipped, not tabs, and trailing text is kept.
            size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0) {
                return false;
            }
            size_t start = line.find_first_not_of(' ', colon + 1);
            out.emplace_back(line.substr(0, colon), start == std::string::npos ? "" : line.substr(start));
        } else if (item.isArray() && item.size() == 2 && item[0].isString() && item[1].isString()) {
            // The pair form is kept exactly, with no trimming.
            out.emplace_back(item[0].asString(), item[1].asString());
        } else {
            return false;
        }
    }
    return true;
}

// Names must match exactly, case included. A new rule field needs an entry here for reading and a
// line in RuleToJsonValue for listing.
const SKey kKeys[] = {
    {"method", [](const Json::Value& v, SRule& r) { return ReadText(v, r.m_match.m_strMethod); }},
    {"path", [](const Json::Value& v, SRule& r) { return ReadText(v, r.m_match.m_strPath); }},
    {"prefix", [](const Json::Value& v, SRule& r) { return ReadBool(v, r.m_match.m_bPrefix); }},
    {"query", [](const Json::Value& v, SRule& r) { return ReadText(v, r.m_match.m_strQuery); }},
    {"rangeStart", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_match.m_nRangeStart); }},
    {"skip", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_nSkip); }},
    {"times", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_nTimes); }},
    {"status", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_nStatus); }},
    {"body", [](const Json::Value& v, SRule& r) { return ReadText(v, r.m_strBody); }},
    {"contentType", [](const Json::Value& v, SRule& r) { return ReadText(v, r.m_strContentType); }},
    {"redirect", [](const Json::Value& v, SRule& r) { return ReadText(v, r.m_strRedirect); }},
    {"redirectStatus", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_nRedirectStatus); }},
    {"headers", [](const Json::Value& v, SRule& r) { return ReadHeaders(v, r.m_vecHeaders); }},
    {"stallAfter", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_nStallAfter); }},
    {"stallBeforeHeaders",
     [](const Json::Value& v, SRule& r) { return ReadBool(v, r.m_bStallBeforeHeaders); }},
    {"dropAfter", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_nDropAfter); }},
    {"dropBeforeHeaders", [](const Json::Value& v, SRule& r) { return ReadBool(v, r.m_bDropBeforeHeaders); }},
    {"reset", [](const Json::Value& v, SRule& r) { return ReadBool(v, r.m_bReset); }},
    {"oversend", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_nOversend); }},
    {"rangeTotal", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_nRangeTotal); }},
    {"rangeNoSlash", [](const Json::Value& v, SRule& r) { return ReadBool(v, r.m_bRangeNoSlash); }},
    {"ignoreRange", [](const Json::Value& v, SRule& r) { return ReadBool(v, r.m_bIgnoreRange); }},
    {"rate", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_nRate); }},
    {"close", [](const Json::Value& v, SRule& r) { return ReadBool(v, r.m_bClose); }},
    {"lowerCaseHeaders", [](const Json::Value& v, SRule& r) { return ReadBool(v, r.m_bLowerCaseHeaders); }},
    {"claimLength", [](const Json::Value& v, SRule& r) { return ReadInt(v, r.m_nClaimLength); }},
    {"replaceWith", [](const Json::Value& v, SRule& r) { return ReadText(v, r.m_strReplaceWith); }},
};

bool RuleFromJson(const Json::Value& obj, SRule& rule, std::string& strError) {
    if (!obj.isObject()) {
        strError = "a rule must be a JSON object";
        return false;
    }
    // An unknown key refuses the whole rule, and the error names it. Readers write straight into
    // rule, so a failing rule may be left part-filled; ParseRules drops it.
    for (const std::string& name : obj.getMemberNames()) {
        const SKey* key = nullptr;
        for (const SKey& k : kKeys) {
            if (name == k.m_szName) {
                key = &k;
            }
        }
        if (!key) {
            strError = "unknown rule key \"" + name + "\"";
            return false;
        }
        if (!key->m_fnRead(obj[name], rule)) {
            strError = "bad value for rule key \"" + name + "\"";
            return false;
        }
    }
    // Runs after every key is read. A status of 0 means none was given; any other status must lie
    // in 100..999.
    if (rule.m_nSkip < 0 || rule.m_nTimes < 0 || rule.m_nOversend < 0 || rule.m_nRate < 0 ||
        (rule.m_nStatus != 0 && (rule.m_nStatus < 100 || rule.m_nStatus > 999))) {
        strError = "negative count or status out of range in rule";
        return false;
    }
    return true;
}

}  // namespace

bool ParseRules(const std::string& strJson, std::vector<SRule>& vecRules, std::string& strError) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errs;
    if (!reader->parse(strJson.data(), strJson.data() + strJson.size(), &root, &errs)) {
        strError = "rules are not valid JSON: " + errs;
        return false;
    }
    std::vector<SRule> parsed;
    // Any root that is not an array is read as one rule, so a scalar root fails with "a rule must
    // be a JSON object". An empty array succeeds and adds nothing.
    if (root.isArray()) {
        for (const Json::Value& item : root) {
            SRule rule;
            if (!RuleFromJson(item, rule, strError)) {
                return false;
            }
            parsed.push_back(std::move(rule));
        }
    } else {
        SRule rule;
        if (!RuleFromJson(root, rule, strError)) {
            return false;
        }
        parsed.push_back(std::move(rule));
    }
    // Appends, so repeated calls add up; on any earlier failure vecRules is left as it was.
    vecRules.insert(vecRules.end(), parsed.begin(), parsed.end());
    return true;
}

Json::Value RuleToJsonValue(const SRule& r) {
    // The default rule supplies the fields whose defaults may not be zero or empty (rangeStart,
    // redirectStatus, stallAfter, dropAfter, rangeTotal, claimLength); the other fields are tested
    // against zero, false or empty directly.
    const SRule d;
    Json::Value v(Json::objectValue);
    // Only what differs from a default rule, so a listing reads like what was sent.
    if (!r.m_match.m_strMethod.empty())
        v["method"] = r.m_match.m_strMethod;
    if (!r.m_match.m_strPath.empty())
        v["path"] = r.m_match.m_strPath;
    if (r.m_match.m_bPrefix)
        v["prefix"] = true;
    if (!r.m_match.m_strQuery.empty())
        v["query"] = r.m_match.m_strQuery;
    if (r.m_match.m_nRangeStart != d.m_match.m_nRangeStart)
        v["rangeStart"] = Json::Int64(r.m_match.m_nRangeStart);
    if (r.m_nSkip)
        v["skip"] = r.m_nSkip;
    if (r.m_nTimes)
        v["times"] = r.m_nTimes;
    if (r.m_nStatus)
        v["status"] = r.m_nStatus;
    if (!r.m_strBody.empty())
        v["body"] = r.m_strBody;
    if (!r.m_strContentType.empty())
        v["contentType"] = r.m_strContentType;
    if (!r.m_strRedirect.empty())
        v["redirect"] = r.m_strRedirect;
    if (r.m_nRedirectStatus != d.m_nRedirectStatus)
        v["redirectStatus"] = r.m_nRedirectStatus;
    if (!r.m_vecHeaders.empty()) {
        Json::Value headers(Json::arrayValue);
        for (const auto& [name, value] : r.m_vecHeaders) {
            // Headers are listed in the "Name: value" string form that ReadHeaders accepts.
            headers.append(name + ": " + value);
        }
        v["headers"] = headers;
    }
    if (r.m_nStallAfter != d.m_nStallAfter)
        v["stallAfter"] = Json::Int64(r.m_nStallAfter);
    if (r.m_bStallBeforeHeaders)
        v["stallBeforeHeaders"] = true;
    if (r.m_nDropAfter != d.m_nDropAfter)
        v["dropAfter"] = Json::Int64(r.m_nDropAfter);
    if (r.m_bDropBeforeHeaders)
        v["dropBeforeHeaders"] = true;
    if (r.m_bReset)
        v["reset"] = true;
    if (r.m_nOversend)
        v["oversend"] = Json::Int64(r.m_nOversend);
    if (r.m_nRangeTotal != d.m_nRangeTotal)
        v["rangeTotal"] = Json::Int64(r.m_nRangeTotal);
    if (r.m_bRangeNoSlash)
        v["rangeNoSlash"] = true;
    if (r.m_bIgnoreRange)
        v["ignoreRange"] = true;
    if (r.m_nRate)
        v["rate"] = Json::Int64(r.m_nRate);
    if (r.m_bClose)
        v["close"] = true;
    if (r.m_bLowerCaseHeaders)
        v["lowerCaseHeaders"] = true;
    if (r.m_nClaimLength != d.m_nClaimLength)
        v["claimLength"] = Json::Int64(r.m_nClaimLength);
    if (!r.m_strReplaceWith.empty())
        v["replaceWith"] = r.m_strReplaceWith;
    return v;
}

std::string RuleToJson(const SRule& rule) {
    Json::StreamWriterBuilder builder;
    // Empty indentation gives one line, with keys in jsoncpp's sorted order, e.g.
    // {"path":"/a","status":503}.
    builder["indentation"] = "";
    return Json::writeString(builder, RuleToJsonValue(rule));
}

}  // namespace distserver
