#pragma once
// Small value types and text helpers shared by every part of the kit.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uikit {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ARGB = std::uint32_t;          // 0xAARRGGBB; 0 means "not set"
using WindowHandle = std::uint64_t;  // 0 is no window

struct SPoint {
    int x = 0, y = 0;
    bool operator==(const SPoint&) const = default;
};

struct SSize {
    int cx = 0, cy = 0;
    bool operator==(const SSize&) const = default;
};

struct SRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const SRect&) const = default;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(SPoint pt) const { return pt.x >= left && pt.x < right && pt.y >= top && pt.y < bottom; }
    SPoint Center() const { return {left + Width() / 2, top + Height() / 2}; }
    SRect Intersect(const SRect& other) const;
    SRect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    SRect Deflate(const SRect& by) const {
        return {left + by.left, top + by.top, right - by.right, bottom - by.bottom};
    }
};

// Colours: "#AARRGGBB", "#RRGGBB" (opaque), "0xAARRGGBB". False on anything else.
bool ParseColor(std::string_view text, ARGB& out);
// "l,t,r,b" (missing values are 0); false when the first value is not a number.
bool ParseRect(std::string_view text, SRect& out);
// "w,h"; one value gives both.
bool ParseSize(std::string_view text, SSize& out);
bool ParseBool(std::string_view text);
int ParseInt(std::string_view text, int fallback = 0);
double ParseDouble(std::string_view text, double fallback = 0);

std::string ToLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string_view Trim(std::string_view text);
// Whether a language (a code such as "ar" or "fa-IR") is written right to left.
bool IsRightToLeftLanguage(std::string_view code);
std::vector<std::string> Split(std::string_view text, char sep);

// Parses an attribute list written as name="value" name2='value2' (as Default elements and image
// descriptions carry them). Unquoted values run to the next blank.
std::vector<std::pair<std::string, std::string>> ParseAttributeList(std::string_view text);

// UTF-8 helpers: index of the previous/next code point start.
std::size_t Utf8Prev(const std::string& text, std::size_t index);
std::size_t Utf8Next(const std::string& text, std::size_t index);
std::size_t Utf8Length(std::string_view text);

}  // namespace uikit
