#pragma once
// The kit's brace markup: {f n}..{/f} font, {c #rrggbb}..{/c} colour, {a}..{/a} / {a url}..{/a} link,
// {u}..{/u} underline, {b}..{/b} bold, {i}..{/i} italic, {n}{/n} line break, {p}..{/p} paragraph.
// Closing tags without an opening one are ignored; anything else in braces stays as text.

#include <string>
#include <string_view>
#include <vector>

#include "uikit/UiTypes.h"

namespace uikit {

struct SMarkupRun {
    std::string text;
    int font = -1;   // font id of the window, -1 = the control's font
    ARGB color = 0;  // 0 = the control's colour
    bool underline = false;
    bool bold = false;
    bool italic = false;
    int link = -1;  // link number, -1 = not a link
    bool operator==(const SMarkupRun&) const = default;
};

struct SMarkupText {
    std::vector<SMarkupRun> runs;
    std::vector<std::string> links;  // target of each link in text order ("" for a plain {a})
    std::string PlainText() const;
};

SMarkupText ParseMarkup(std::string_view text);

}  // namespace uikit
