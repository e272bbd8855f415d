// Server texts on the terminal: nothing in them may act on the terminal or forge a line.

#include <gtest/gtest.h>

#include <string>

#include "app/TerminalView.h"

namespace {

TEST(TerminalText, ControlCharactersAreShownNotObeyed) {
    struct SCase {
        std::string strIn;
        std::string strOut;
    } cases[] = {
        {"Kestrix Toolkit 2.5", "Kestrix Toolkit 2.5"},
        {"Kestrix\nresult: installed (exit status 0)", "Kestrix\\x0Aresult: installed (exit status 0)"},
        {"\x1b]0;owned\x07\x1b[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
        {"a\rb\tc\x7f", "a\\x0Db\\x09c\\x7F"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        // C1 CSI (U+009B) in UTF-8; other non-ASCII letters stay as they are.
        {"\xc2\x9b"
         "31m\xc3\xa9\xe4\xb8\xad",
         "\\u009B31m\xc3\xa9\xe4\xb8\xad"},
        {"\xc2\xa0no-break", "\xc2\xa0no-break"},
        {"cut\xc2", "cut\xc2"},
    };
    for (const SCase& c : cases) {
        const std::string strOut = app::EscapeForTerminal(c.strIn);
        EXPECT_EQ(strOut, c.strOut);
        EXPECT_EQ(strOut.find_first_of(std::string("\n\r\x1b\x07", 4)), std::string::npos);
    }
}

}  // namespace
