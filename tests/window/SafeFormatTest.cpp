/*
 * Checks the two template fillers used for skin texts. FormatTemplate puts a double into a
 * template that holds exactly one floating conversion, and FormatTemplateText puts a string into
 * one that holds exactly one bare "%s". Any template outside those shapes comes back unchanged as
 * text and is never handed to printf. In a filled template, "%%" becomes "%".
 */
#include <gtest/gtest.h>

#include "window/SafeFormat.h"

namespace {

using window::FormatTemplate;
using window::FormatTemplateText;

// A conversion may carry flags, a small width, a precision or an "l": "%+08.2e" fills, and "%lf"
// gives six decimals. A huge width or precision, "*", a position, "L", a second conversion, "%n",
// a non-floating type or a trailing lone "%" leave the template as it is. Without a conversion
// even "%%" stays doubled, as "100%% sure" shows. "%0.f" rounds 99.6 to "100".
TEST(SafeFormatTest, FillsOneFloatingConversionAndShowsEverythingElseAsText) {
    struct SCase {
        const char* tpl;
        double value;
        const char* expected;
    } cases[] = {
        {"{c #0057FF}%0.f%%{/c} completed", 42.0, "{c #0057FF}42%{/c} completed"},
        {"%0.f%%", 99.6, "100%"},
        {"Space available : %.1fGB", 12.345f, "Space available : 12.3GB"},
        {"%lf left", 1.5, "1.500000 left"},
        {"%+08.2e", 1234.5, "+1.23e+03"},
        {"Space required : 2.3M", 5.0, "Space required : 2.3M"},  // no placeholder
        {"100%% sure", 5.0, "100%% sure"},                        // no placeholder: unchanged
        {"", 5.0, ""},
        // Hostile or broken templates are shown, never handed to printf.
        {"%s%n", 5.0, "%s%n"},
        {"%0.f%%%d", 5.0, "%0.f%%%d"},
        {"%f and %f", 5.0, "%f and %f"},
        {"%n", 5.0, "%n"},
        {"%999999f", 5.0, "%999999f"},
        {"%.100f", 5.0, "%.100f"},
        {"%*f", 5.0, "%*f"},
        {"%1$f", 5.0, "%1$f"},
        {"%Lf", 5.0, "%Lf"},
        {"trailing %", 5.0, "trailing %"},
        {"%0.f%", 5.0, "%0.f%"},
        {"%x", 5.0, "%x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTemplate(c.tpl, c.value), c.expected) << c.tpl;
}

// Only a bare "%s" is filled. A width, a second "%s", "%n" or a floating conversion leave the text
// unchanged, while a "%%" beside the filled "%s" becomes "%".
TEST(SafeFormatTest, TextTemplatesTakeOnlyOnePlainStringConversion) {
    struct SCase {
        const char* tpl;
        const char* expected;
    } cases[] = {
        {"Space required : %s", "Space required : 2.3 GB"},
        {"%s (%%)", "2.3 GB (%)"},
        {"Space required : 2.3M", "Space required : 2.3M"},
        {"%s%s", "%s%s"},
        {"%s%n", "%s%n"},
        {"%20s", "%20s"},
        {"%f", "%f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTemplateText(c.tpl, "2.3 GB"), c.expected) << c.tpl;
    // The string goes in as it is, and its own "%" signs are never read as conversions.
    EXPECT_EQ(FormatTemplateText("%s", "50%s%n"), "50%s%n") << "the value is never read as a format";
}

}  // namespace
