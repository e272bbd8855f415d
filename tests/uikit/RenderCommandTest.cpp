/*
 * Runs the render command the way a command line would, against a skin folder that the fixture
 * writes into a temporary directory. It checks the PNG the command writes, the JSON report of
 * named controls, mirrored right-to-left layouts and the exit codes. In these cases, 0 means
 * success, 2 a bad command line, and 1 a missing folder or layout or an unwritable output path.
 * The output files are read back with cairo and jsoncpp.
 */
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "UiTestSupport.h"
#include "skin/RenderCommand.h"
#include "support/TempDir.h"

namespace uikit_test {
namespace {

// Puts "render" in as argv[0]. The char pointers point into the strings of args, which lives as a
// by-value parameter until the call returns. Since C++17, data() on a non-const string gives
// char*.
int RunRender(std::vector<std::string> args) {
    args.insert(args.begin(), "render");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return RunRenderCommand(static_cast<int>(argv.size()), argv.data());
}

class RenderCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(skin / "Skin");
        std::ofstream(skin / "Skin" / "Font.xml")
            << R"(<Global><Font id="0" name="DejaVu Sans" size="12" default="true"/></Global>)";
        std::ofstream(skin / "Skin" / "bg.png", std::ios::binary) << SolidPng(10, 10, 0xFF224466);
        std::ofstream(skin / "Main.xml") << R"(<Window size="320,200">
  <Include source="skin\font.XML"/>
  <VerticalLayout bkimage="skin/BG.png">
    <ProgressEx name="install_progress" height="20" bkcolor="#FFFF0000"/>
    <Label text="Preview"/>
  </VerticalLayout></Window>)";
    }

    // dir must be declared before skin, because members are initialised in declaration order and
    // skin is built from dir.
    CTempDir dir;
    std::filesystem::path skin = dir / "skin";
};

TEST_F(RenderCommandTest, WritesTheLayoutAsAPngAtTheAskedSizeAndScale) {
    std::string out = (dir / "main.png").string();
    // At scale 2, the 300x150 layout becomes 600x300 pixels. Pixel (100,20) is layout point
    // (50,10), inside the 20-high ProgressEx bar. Pixel (500,250) is (250,125), below the label,
    // where only the background image shows.
    ASSERT_EQ(RunRender({skin.string(), "main.xml", out, "--size", "300x150", "--scale", "2"}), 0);
    cairo_surface_t* png = cairo_image_surface_create_from_png(out.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 600);
    EXPECT_EQ(cairo_image_surface_get_height(png), 300);
    EXPECT_EQ(GetSurfacePixel(png, 100, 20), 0xFFFF0000u)
        << "an unknown class still draws as a plain control";
    EXPECT_EQ(GetSurfacePixel(png, 500, 250), 0xFF224466u) << "the background image from the folder";
    cairo_surface_destroy(png);

    // Without --size the layout's own size is used.
    ASSERT_EQ(RunRender({skin.string(), "MAIN.XML", out}), 0);
    png = cairo_image_surface_create_from_png(out.c_str());
    EXPECT_EQ(cairo_image_surface_get_width(png), 320);
    cairo_surface_destroy(png);
}

TEST_F(RenderCommandTest, ControlsReportGivesEveryNamedControlItsRectangleAfterLayout) {
    std::ofstream(skin / "Pages.xml") << R"(<Window size="400,300">
  <VerticalLayout inset="10,10,10,10">
    <HorizontalLayout name="top" height="50">
      <Button name="ok" width="100" text="Say &quot;OK&quot;"/>
      <Edit name="path"/>
    </HorizontalLayout>
    <TabLayout name="pages" selectedid="0">
      <Label name="first" text="one"/>
      <Label name="second" text="two"/>
    </TabLayout>
    <Label text="no name" height="20"/>
  </VerticalLayout></Window>)";
    std::string json = (dir / "controls.json").string();
    ASSERT_EQ(RunRender({skin.string(), "Pages.xml", (dir / "p.png").string(), "--size", "500x320",
                         "--controls", json}),
              0);
    Json::Value controls;
    std::ifstream in(json);
    ASSERT_TRUE(Json::Reader().parse(in, controls)) << "not JSON";
    ASSERT_TRUE(controls.isArray());
    std::map<std::string, Json::Value> byName;
    // The unnamed label would be stored under the empty key. So a size of exactly 6 also shows
    // that unnamed controls are left out of the report.
    for (const auto& c : controls)
        byName[c["name"].asString()] = c;
    EXPECT_EQ(byName.size(), 6u) << "every named control, and only those";
    // With --size 500x320 and an inset of 10, the content is 480 by 300. top takes 50 and the
    // unnamed label 20, which leaves the TabLayout 230 starting at y 60. ok is 100 wide, so path
    // starts at x 110 and gets 480 - 100 = 380.
    struct SCase {
        const char* name;
        const char* cls;
        bool visible;
        int x, y, width, height;
    } cases[] = {
        // At the rendered size, not the layout's own.
        {"top", "HorizontalLayout", true, 10, 10, 480, 50}, {"ok", "Button", true, 10, 10, 100, 50},
        {"path", "Edit", true, 110, 10, 380, 50},           {"pages", "TabLayout", true, 10, 60, 480, 230},
        {"first", "Label", true, 10, 60, 480, 230},         {"second", "Label", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(byName.count(c.name));
        const Json::Value& v = byName[c.name];
        EXPECT_EQ(v["class"].asString(), c.cls);
        EXPECT_EQ(v["visible"].asBool(), c.visible);
        // A hidden tab page is checked only for its class and visibility; the zeros in its row are
        // never compared.
        if (!c.visible)
            continue;
        EXPECT_EQ(v["x"].asInt(), c.x);
        EXPECT_EQ(v["y"].asInt(), c.y);
        EXPECT_EQ(v["width"].asInt(), c.width);
        EXPECT_EQ(v["height"].asInt(), c.height);
    }
    // --controls with no file after it counts as a bad command line.
    EXPECT_EQ(RunRender({skin.string(), "Pages.xml", (dir / "p.png").string(), "--controls"}), 2);
}

// The shipped layouts in a right-to-left language: rows read from the right, so check boxes sit
// right of their texts and the box's icon right of its message; English renders as before.
TEST_F(RenderCommandTest, ArabicMirrorsTheShippedLayoutsAndEnglishStaysAsItWas) {
    // Renders the layouts shipped in the source tree's res/skin folder rather than the fixture's
    // skin.
    const std::string shipped = KESTRIX_SOURCE_DIR "/res/skin";
    auto render = [&](const std::string& layout, const std::vector<std::string>& extra) {
        std::map<std::string, SRect> rects;
        // The PNG name carries the count of extra arguments, and the report path is shared. Each
        // call reads both files back before returning, so later runs that overwrite them do not
        // affect earlier results.
        const std::string png = (dir / (layout + std::to_string(extra.size()) + ".png")).string();
        const std::string json = (dir / "controls.json").string();
        std::vector<std::string> args = {shipped, layout, png, "--controls", json};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(RunRender(args), 0);
        std::ifstream in(json);
        Json::Value controls;
        EXPECT_TRUE(Json::Reader().parse(in, controls));
        for (const auto& c : controls)
            rects[c["name"].asString()] = {c["x"].asInt(), c["y"].asInt(),
                                           c["x"].asInt() + c["width"].asInt(),
                                           c["y"].asInt() + c["height"].asInt()};
        std::ifstream picture(png, std::ios::binary);
        // The picture is returned as raw bytes so the English run can be compared byte for byte.
        return std::make_pair(rects, std::string(std::istreambuf_iterator<char>(picture), {}));
    };
    auto [main, mainPng] = render("InstallMainWnd.xml", {"--lang", "ar"});
    // In Arabic the check box's left edge must be at or beyond the right edge of the link text
    // beside it.
    EXPECT_GE(main["license_checkbox"].left, main["license_link"].right)
        << "the licence box right of its text";
    EXPECT_LT(main["closebtn"].right, main["minbtn"].left) << "the caption buttons mirror too";
    EXPECT_EQ(main["install_btn"].Width(), 220);
    auto [box, boxPng] = render("MessageBox.xml", {"--lang", "ar"});
    EXPECT_GE(box["iconimage"].left, box["msg_describe"].right) << "the icon right of the message";
    EXPECT_LT(box["btn_yes"].right, box["btn_no"].left) << "the button row mirrors";

    for (const char* layout : {"InstallMainWnd.xml", "MessageBox.xml"}) {
        auto [before, beforePng] = render(layout, {});
        auto [english, englishPng] = render(layout, {"--lang", "en"});
        // The rectangles with --lang en must equal those from a render with no --lang at all.
        EXPECT_EQ(english, before) << layout;
        EXPECT_TRUE(englishPng == beforePng) << layout << ": English renders pixel for pixel as before";
    }
}

// For exit code 2: "300" lacks a height, "0x10" has a zero width, "many" is not a number and
// --colour is not an option. The 1 cases name a missing folder, a missing layout and a PNG path
// whose directory does not exist.
TEST_F(RenderCommandTest, RefusesBadArgumentsAndMissingLayouts) {
    std::string out = (dir / "x.png").string();
    struct SCase {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{skin.string(), "main.xml"}, 2},
        {{skin.string(), "main.xml", out, "--size", "300"}, 2},
        {{skin.string(), "main.xml", out, "--size", "0x10"}, 2},
        {{skin.string(), "main.xml", out, "--scale", "many"}, 2},
        {{skin.string(), "main.xml", out, "--colour", "red"}, 2},
        {{(dir / "nothing").string(), "main.xml", out}, 1},
        {{skin.string(), "absent.xml", out}, 1},
        {{skin.string(), "main.xml", (dir / "no" / "such" / "dir.png").string()}, 1},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto& a : c.args)
            joined += a + " ";
        EXPECT_EQ(RunRender(c.args), c.code) << joined;
    }
    // None of the cases may leave x.png behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace uikit_test
