#pragma once
// A font of the window's font list (the layout's Font elements, "font.xml").

#include <string>

namespace uikit {

struct SFontInfo {
    int id = -1;
    std::string face = "DejaVu Sans";
    int size = 12;  // pixels
    bool bold = false;
    bool underline = false;
    bool italic = false;
    bool shared = false;
};

}  // namespace uikit
