/*
 * Checks ParseMarkup with a table of cases. Each case gives a markup string, the styled runs it
 * should produce and the link targets it should collect. One parameterized test compares each run
 * field by field and then the whole link list. The cases cover nested and stray tags, colours with
 * and without alpha, line and paragraph breaks, braces that are not tags, and format templates
 * left as they are.
 */
#include <gtest/gtest.h>

#include "uikit/Markup.h"

using namespace uikit;

namespace {

// One expected run. Font and link use -1 for none and colour 0 for unset, as the plain case shows.
// Link is an index into the case's links vector.
struct SRunExpect {
    std::string text;
    int font;
    ARGB color;
    int link;
    bool underline;
};

// name labels the case both in failure messages and in the generated test name. links holds one
// target per {a} tag, in order, and holds an empty string when the tag names no target.
struct SMarkupCase {
    const char* name;
    std::string markup;
    std::vector<SRunExpect> runs;
    std::vector<std::string> links;
};

// Test names show the case, not the object's raw bytes.
void PrintTo(const SMarkupCase& c, std::ostream* pOut) {
    *pOut << c.name;
}

class MarkupCases : public ::testing::TestWithParam<SMarkupCase> {};

TEST_P(MarkupCases, ParsesIntoStyledRunsAndNumberedLinks) {
    const auto& c = GetParam();
    SMarkupText parsed = ParseMarkup(c.markup);
    // ASSERT ends the test on a run-count mismatch, so the loop below never reads past
    // parsed.runs. PlainText in the message shows how the text was split.
    ASSERT_EQ(parsed.runs.size(), c.runs.size()) << c.name << ": " << parsed.PlainText();
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
        const auto& got = parsed.runs[i];
        const auto& want = c.runs[i];
        EXPECT_EQ(got.text, want.text) << c.name << " run " << i;
        EXPECT_EQ(got.font, want.font) << c.name << " run " << i;
        EXPECT_EQ(got.color, want.color) << c.name << " run " << i;
        EXPECT_EQ(got.link, want.link) << c.name << " run " << i;
        EXPECT_EQ(got.underline, want.underline) << c.name << " run " << i;
    }
    EXPECT_EQ(parsed.links, c.links) << c.name;
}

// Six-digit colours are expected back as ARGB with 0xFF alpha. Text with the same style joins into
// one run: one{n}{/n}two gives the single run "one\ntwo". The space between {/f} and {f 1} in the
// licence line falls back to font -1. Each bare {a} adds an empty target, so that line yields {"",
// ""}.
INSTANTIATE_TEST_SUITE_P(
    Markup, MarkupCases,
    ::testing::Values(
        SMarkupCase{"plain", "Install", {{"Install", -1, 0, -1, false}}, {}},
        SMarkupCase{
            "licence line",
            "{f 1}{c #000001}I've read and agreed{/c}{/f} {f 1}{a}{u}{c #0057FF}Privacy "
            "Policy{/c}{/u}{/a}{/f}"
            "{f 1}{c #000001} and {/c}{/f}{f 1}{a}{u}{c #0057FF}User License Agreement{/c}{/u}{/a}{/f}.",
            {{"I've read and agreed", 1, 0xFF000001, -1, false},
             {" ", -1, 0, -1, false},
             {"Privacy Policy", 1, 0xFF0057FF, 0, true},
             {" and ", 1, 0xFF000001, -1, false},
             {"User License Agreement", 1, 0xFF0057FF, 1, true},
             {".", -1, 0, -1, false}},
            {"", ""}},
        SMarkupCase{"link targets in order",
                    "{a https://a.example/x}one{/a} two {a}three{/a}",
                    {{"one", -1, 0, 0, false}, {" two ", -1, 0, -1, false}, {"three", -1, 0, 1, false}},
                    {"https://a.example/x", ""}},
        SMarkupCase{"stray closing tags are ignored",
                    "{f 1}Are you sure?{/c}{/f} Yes{/f}{/a}{/u}",
                    {{"Are you sure?", 1, 0, -1, false}, {" Yes", -1, 0, -1, false}},
                    {}},
        SMarkupCase{"nested colours restore the outer one",
                    "{c #FF0000}a{c #00FF00}b{/c}c{/c}d",
                    {{"a", -1, 0xFFFF0000, -1, false},
                     {"b", -1, 0xFF00FF00, -1, false},
                     {"c", -1, 0xFFFF0000, -1, false},
                     {"d", -1, 0, -1, false}},
                    {}},
        SMarkupCase{"eight-digit colour keeps its alpha",
                    "{c #80102030}x{/c}",
                    {{"x", -1, 0x80102030, -1, false}},
                    {}},
        SMarkupCase{"line break", "one{n}{/n}two", {{"one\ntwo", -1, 0, -1, false}}, {}},
        SMarkupCase{"paragraphs start on their own line",
                    "Title{p}First.{/p}{p}Second.{/p}",
                    {{"Title\nFirst.\nSecond.", -1, 0, -1, false}},
                    {}},
        SMarkupCase{"braces that are not tags stay text",
                    "100% {x} {long tag} {c",
                    {{"100% {x} {long tag} {c", -1, 0, -1, false}},
                    {}},
        SMarkupCase{"templates are not filled by the kit",
                    "{f 4}Installing {/f}{c #0057FF}%0.f%%{/c}",
                    {{"Installing ", 4, 0, -1, false}, {"%0.f%%", -1, 0xFF0057FF, -1, false}},
                    {}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'. For example, "licence line" becomes licence_line. The unsigned char cast
        // keeps isalnum defined for bytes above 127.
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

}  // namespace
