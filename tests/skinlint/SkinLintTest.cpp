// Keeps the shipped skin whole: the layouts' controls (names, kinds, pages, geometry), the
// pictures they name, the font list, the language files (keys, placeholders, links, fonts,
// glyphs) and the pictures' generator.

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "uikit/Container.h"
#include "uikit/HeadlessBackend.h"
#include "uikit/Image.h"
#include "uikit/Label.h"
#include "uikit/LayoutBuilder.h"
#include "uikit/Option.h"
#include "uikit/Progress.h"
#include "uikit/ResourceProvider.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"

namespace {

namespace fs = std::filesystem;

// Root of the shipped skin, supplied by the build. Every layout, font, picture and language path
// below is relative to it.
const fs::path kSkin = KESTRIX_SKIN_DIR;

// Returns an empty string when the file cannot be opened, and callers treat empty as missing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Compares ASCII without regard to case. Lengths must match first, then each byte is compared
// after tolower; the cast to unsigned char keeps bytes above 127 in tolower's allowed range.
bool IEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// ------------------------------------------------------------------ layouts as plain XML

// One control of a layout with its includes expanded, and where it sits.
struct SNode {
    // tag keeps the element name's spelling. name is the name attribute, or empty when there is
    // none.
    std::string tag, name;
    std::map<std::string, std::string> attrs;  // lower-case names
    int parent = -1;                           // index into the node list
    int index = 0;                             // position among the parent's controls
    // Indexes of the child controls, in document order.
    std::vector<int> children;
};

// These elements are not controls. Their children are visited as children of the enclosing
// control, so they add no level to the tree.
bool IsStructure(const std::string& tag) {
    return IEquals(tag, "Window") || IEquals(tag, "Global") || IEquals(tag, "Font") ||
           IEquals(tag, "Default") || IEquals(tag, "Include") || IEquals(tag, "Image");
}

class CLayoutTree {
  public:
    // Missing includes are recorded, not fatal: the test that needs the file says so.
    explicit CLayoutTree(const std::string& file) { Load(file, -1, 0); }

    // Controls in document order; each parent comes before its children.
    std::vector<SNode> nodes;
    // Unlike SNode::attrs, these keys keep the file's spelling, so a lookup such as size must
    // match it exactly.
    std::map<std::string, std::string> windowAttrs;
    std::vector<std::string> errors;
    // Files actually loaded, the root file first.
    std::vector<std::string> files;

    // Returns the first match in document order, found by a linear scan, or nullptr when no
    // control has the name.
    const SNode* Find(const std::string& name) const {
        for (const SNode& n : nodes)
            if (n.name == name)
                return &n;
        return nullptr;
    }
    // The node, or an ancestor, is a page of the tab layout named tab at that index.
    bool InTab(const SNode& node, const std::string& tab, int index) const {
        // Walks up from the node. At the nearest ancestor named tab, the child on the path must
        // sit at the given index. Example: a button inside the first child of main_tablayout gives
        // true for index 0 and false for 1. With no such ancestor the result is false.
        for (const SNode* n = &node; n->parent >= 0; n = &nodes[n->parent])
            if (nodes[n->parent].name == tab)
                return n->index == index;
        return false;
    }
    // Any ancestor, however far up, counts; the node itself does not.
    bool Under(const SNode& node, const std::string& ancestor) const {
        for (int p = node.parent; p >= 0; p = nodes[p].parent)
            if (nodes[p].name == ancestor)
                return true;
        return false;
    }
    // True when the node or any ancestor has visible exactly equal to false. The loop ends at the
    // root, whose parent is -1.
    bool HiddenInTree(const SNode& node) const {
        for (const SNode* n = &node;; n = &nodes[n->parent]) {
            auto it = n->attrs.find("visible");
            if (it != n->attrs.end() && it->second == "false")
                return true;
            if (n->parent < 0)
                return false;
        }
    }

  private:
    // An empty read counts as missing, whether the file is absent or zero bytes long. A parse
    // error or a document with no root is recorded as well. Either way this file adds nothing and
    // loading goes on elsewhere.
    void Load(const std::string& file, int parent, int depth) {
        std::string bytes = ReadFile(kSkin / file);
        if (bytes.empty()) {
            errors.push_back("missing: " + file);
            return;
        }
        files.push_back(file);
        tinyxml2::XMLDocument doc;
        if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) {
            errors.push_back("not XML: " + file);
            return;
        }
        // The root is visited with the include's parent, so an included file's controls join the
        // tree where the Include element stood.
        Visit(doc.RootElement(), parent, depth);
    }
    void Visit(const tinyxml2::XMLElement* e, int parent, int depth) {
        const std::string tag = e->Name();
        // depth counts nested includes. Beyond 8, an include is skipped silently, which stops
        // files that include each other from recursing forever.
        if (IEquals(tag, "Include")) {
            if (depth < 8 && e->Attribute("source"))
                Load(e->Attribute("source"), parent, depth + 1);
            return;
        }
        // Only a Window with no control above it feeds windowAttrs. When several such elements are
        // reached, later values overwrite earlier ones.
        if (IEquals(tag, "Window") && parent < 0)
            for (const auto* a = e->FirstAttribute(); a; a = a->Next())
                windowAttrs[a->Name()] = a->Value();
        if (IsStructure(tag)) {
            for (const auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
                Visit(c, parent, depth);
            return;
        }
        SNode node;
        node.tag = tag;
        // Attribute names are lower-cased so the checks need not care how the file spells them;
        // values keep their case.
        for (const auto* a = e->FirstAttribute(); a; a = a->Next()) {
            std::string key = a->Name();
            for (char& ch : key)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            node.attrs[key] = a->Value();
        }
        node.name = node.attrs.count("name") ? node.attrs["name"] : "";
        node.parent = parent;
        // index is taken before this node is added, so it equals the number of earlier siblings.
        if (parent >= 0)
            node.index = static_cast<int>(nodes[parent].children.size());
        // Nodes refer to each other by index because push_back may reallocate the vector, which
        // would leave pointers or references into it dangling during the recursion.
        const int self = static_cast<int>(nodes.size());
        nodes.push_back(node);
        if (parent >= 0)
            nodes[parent].children.push_back(self);
        for (const auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
            Visit(c, self, depth);
    }
};

// The layouts that are loaded on their own rather than through an Include.
const std::vector<std::string> kRootLayouts = {"InstallMainWnd.xml", "MessageBox.xml", "MessageBox_down.xml",
                                               "transWnd.xml"};

// Counts link openers, {a followed by } or a space. Example: {a}terms{/a} and {a 2}privacy{/a}
// gives 2. A closing {/a}, {about}, or {a at the very end of the text is not counted.
int CountLinks(const std::string& text) {
    int n = 0;
    for (std::size_t at = text.find("{a"); at != std::string::npos; at = text.find("{a", at + 2))
        if (at + 2 < text.size() && (text[at + 2] == '}' || text[at + 2] == ' '))
            ++n;
    return n;
}

// Returns the ids of {f N} tags in order; for example, {f 3}x{/f}{f 12} gives 3, 12. At least one
// whitespace character must separate f from the digits.
std::vector<int> FontTags(const std::string& text) {
    std::vector<int> ids;
    static const std::regex tag(R"(\{f\s+(\d+)\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it)
        ids.push_back(std::stoi((*it)[1]));
    return ids;
}

// Returns printf-style tokens in order of appearance; for example, Saved %s at %0.f%% gives %s,
// %0.f, %%. Comparing these sequences catches translations that drop, add or reorder arguments.
std::vector<std::string> Placeholders(const std::string& text) {
    std::vector<std::string> out;
    static const std::regex token(R"(%[-+ #0]*\d*(?:\.\d*)?[a-zA-Z%])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

// ------------------------------------------------------------------ fonts

struct SFontDef {
    std::string face;
    int size = 0;
    bool bold = false, italic = false, underline = false;
};

// Reads the Font elements directly under font.xml's root, keyed by id, with -1 when the id
// attribute is missing. A repeated id is reported to duplicates when that is given, and the later
// definition wins. A missing or unparsable file gives an empty map, which the callers then report
// as missing fonts.
std::map<int, SFontDef> ReadFonts(std::vector<std::string>* duplicates = nullptr) {
    std::map<int, SFontDef> fonts;
    std::string bytes = ReadFile(kSkin / "font.xml");
    tinyxml2::XMLDocument doc;
    if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
        return fonts;
    for (const auto* e = doc.RootElement()->FirstChildElement("Font"); e; e = e->NextSiblingElement("Font")) {
        int id = e->IntAttribute("id", -1);
        SFontDef f;
        f.face = e->Attribute("name") ? e->Attribute("name") : "";
        f.size = e->IntAttribute("size", 0);
        f.bold = e->BoolAttribute("bold", false);
        f.italic = e->BoolAttribute("italic", false);
        f.underline = e->BoolAttribute("underline", false);
        if (fonts.count(id) && duplicates)
            duplicates->push_back(std::to_string(id));
        fonts[id] = f;
    }
    return fonts;
}

TEST(SkinFonts, IdsZeroToTwentySevenEachOnce) {
    std::vector<std::string> duplicates;
    auto fonts = ReadFonts(&duplicates);
    EXPECT_TRUE(duplicates.empty()) << "defined twice: " << testing::PrintToString(duplicates);
    for (int id = 0; id <= 27; ++id)
        EXPECT_TRUE(fonts.count(id)) << "font " << id << " is missing";
    // With every id from 0 to 27 present, a size of exactly 28 also rules out any id outside that
    // range.
    EXPECT_EQ(fonts.size(), 28u);
}

TEST(SkinFonts, CarouselFacesExistAsTheCarouselAsksForThem) {
    // The carousel looks a face up at 14, regular weight; Japanese and Korean must not find
    // theirs, so those captions fall back to the default font.
    auto fonts = ReadFonts();
    // A face counts only at size 14, with the given weight and neither italic nor underline. Other
    // sizes of the same face do not match.
    auto has = [&](const std::string& face, bool bold) {
        for (auto& [id, f] : fonts)
            if (f.face == face && f.size == 14 && f.bold == bold && !f.italic && !f.underline)
                return true;
        return false;
    };
    EXPECT_TRUE(has("Times New Roman", false));
    EXPECT_TRUE(has("Microsoft YaHei", false));
    // These two faces must exist only in bold, so the regular lookup fails for them while the bold
    // lookup below succeeds.
    EXPECT_FALSE(has("batang", false));
    EXPECT_FALSE(has("Meiryo UI", false));
    EXPECT_TRUE(has("batang", true));
    EXPECT_TRUE(has("Meiryo UI", true));
}

TEST(SkinFonts, EveryFontALayoutUsesIsDefined) {
    auto fonts = ReadFonts();
    // Font and itemfont attributes and {f N} tags in text are checked for every root layout except
    // transWnd.xml.
    for (const std::string& file : kRootLayouts) {
        if (file == "transWnd.xml")
            continue;  // keeps its own one-font list
        CLayoutTree tree(file);
        for (const SNode& n : tree.nodes) {
            for (const char* attr : {"font", "itemfont"}) {
                auto it = n.attrs.find(attr);
                if (it != n.attrs.end()) {
                    EXPECT_TRUE(fonts.count(std::atoi(it->second.c_str())))
                        << file << ": " << n.name << " " << attr << "=" << it->second;
                }
            }
            auto text = n.attrs.find("text");
            if (text != n.attrs.end()) {
                for (int id : FontTags(text->second))
                    EXPECT_TRUE(fonts.count(id)) << file << ": " << n.name << " uses {f " << id << "}";
            }
        }
    }
}

// ------------------------------------------------------------------ the main window's controls

struct SControlRule {
    const char* name;
    // Accepted tag names, compared without regard to case.
    std::vector<std::string> kinds;
    // Predicate that tells whether the control sits where it belongs in the tree.
    std::function<bool(const CLayoutTree&, const SNode&)> where;
    // Words for the failure message that name that place.
    const char* page;
    // -1 skips the link check. A value of 0 or more also requires showhtml to be on.
    int links = -1;  // rich texts: the number of links their text must carry
};

// One rule for each required control of InstallMainWnd.xml: its name, its allowed kinds and the
// page it must be on.
std::vector<SControlRule> MainWindowRules() {
    auto anywhere = [](const CLayoutTree&, const SNode&) { return true; };
    // Pages are told apart by position. Page 0 of main_tablayout is the setting page and page 1
    // the running page. Pages 0 and 1 of page_layout are the first and result pages; pages 0 and 1
    // of set_layout are the licence view and the settings panel.
    auto settingPage = [](const CLayoutTree& t, const SNode& n) { return t.InTab(n, "main_tablayout", 0); };
    auto firstPage = [](const CLayoutTree& t, const SNode& n) { return t.InTab(n, "page_layout", 0); };
    auto resultPage = [](const CLayoutTree& t, const SNode& n) { return t.InTab(n, "page_layout", 1); };
    auto settingsPanel = [](const CLayoutTree& t, const SNode& n) { return t.InTab(n, "set_layout", 1); };
    auto licenceView = [](const CLayoutTree& t, const SNode& n) { return t.InTab(n, "set_layout", 0); };
    auto running = [](const CLayoutTree& t, const SNode& n) { return t.InTab(n, "main_tablayout", 1); };
    auto success = [](const CLayoutTree& t, const SNode& n) { return t.Under(n, "layout_install_ok"); };
    auto failure = [](const CLayoutTree& t, const SNode& n) { return t.Under(n, "layout_install_fail"); };
    // The corner buttons must lie outside main_tablayout altogether, so they belong to none of its
    // pages.
    auto corner = [](const CLayoutTree& t, const SNode& n) { return !t.Under(n, "main_tablayout"); };
    // Captures settingsPanel by value. The row must be in the settings panel and also hidden by
    // its own visible=false or an ancestor's.
    auto hiddenRow = [settingsPanel](const CLayoutTree& t, const SNode& n) {
        return settingsPanel(t, n) && t.HiddenInTree(n);
    };
    // Kinds that can show link markup; the rules that use this list set a link count where it
    // matters.
    const std::vector<std::string> rich = {"Text", "Label", "RichEdit"};
    const std::vector<std::string> label = {"Label", "Text"};
    const std::vector<std::string> button = {"Button"};
    const std::vector<std::string> layout = {"VerticalLayout", "HorizontalLayout", "Container"};
    return {
        {"root_layout", {"VerticalLayout"}, anywhere, "window"},
        {"main_tablayout", {"TabLayout"}, anywhere, "window"},
        {"page_layout", {"TabLayout"}, settingPage, "setting page"},
        {"set_layout", {"TabLayout"}, settingPage, "setting page"},
        {"backgroudlayout", {"VerticalLayout"}, settingPage, "setting page"},
        {"layout_bottom_set", layout, settingPage, "setting page"},
        {"install_btn", button, firstPage, "first page"},
        {"license_checkbox", {"CheckBox"}, firstPage, "first page"},
        {"license_link", rich, firstPage, "first page", 2},
        {"install_setting", {"OptionEx"}, firstPage, "first page"},
        {"extra_text", rich, firstPage, "first page", 0},
        {"agree_improvement", {"CheckBox", "Text", "Label"}, firstPage, "first page"},
        {"language_combox", {"Combo"}, settingsPanel, "settings panel"},
        {"select_language_text", label, settingsPanel, "settings panel"},
        {"install_path_text", label, settingsPanel, "settings panel"},
        {"install_file_path_edit", {"Edit"}, settingsPanel, "settings panel"},
        {"browser_btn", button, settingsPanel, "settings panel"},
        {"space_need", label, hiddenRow, "settings panel, hidden row"},
        {"space_free", label, hiddenRow, "settings panel, hidden row"},
        {"license_text_layout", layout, licenceView, "licence text view"},
        {"license_text", {"RichEdit", "Text"}, licenceView, "licence text view"},
        {"hor_banner", {"HorizontalLayout"}, running, "running page"},
        {"hor_option", {"HorizontalLayout"}, running, "running page"},
        {"install_label", {"Label"}, running, "running page"},
        {"install_progress", {"ProgressEx"}, running, "running page"},
        {"progress_detail", {"Label"}, running, "running page"},
        {"install_minbtn", button, running, "running page"},
        {"layout_install_ok", {"VerticalLayout"}, resultPage, "result page"},
        {"logo_install_ok", {"ControlEx"}, success, "success view"},
        {"label_install_ok", label, success, "success view"},
        {"start_app", button, success, "success view"},
        {"layout_install_fail", {"VerticalLayout"}, resultPage, "result page"},
        {"logo_install_fail", {"ControlEx"}, failure, "failure view"},
        {"label_install_fail", label, failure, "failure view"},
        {"text_fail_advice", rich, failure, "failure view", 1},
        {"retry_btn", button, failure, "failure view"},
        {"minbtn", button, corner, "window corner"},
        {"closebtn", button, corner, "window corner"},
    };
}

TEST(SkinMainWindow, EveryControlByNameKindAndPage) {
    CLayoutTree tree("InstallMainWnd.xml");
    ASSERT_FALSE(tree.nodes.empty()) << testing::PrintToString(tree.errors);
    for (const SControlRule& rule : MainWindowRules()) {
        SCOPED_TRACE(rule.name);
        const SNode* n = tree.Find(rule.name);
        // ASSERT stops the whole test at the first missing control, so later rules are not checked
        // until that control exists.
        ASSERT_NE(n, nullptr) << "no control named " << rule.name;
        bool kindOk = false;
        for (const std::string& k : rule.kinds)
            kindOk = kindOk || IEquals(k, n->tag);
        EXPECT_TRUE(kindOk) << rule.name << " is a " << n->tag;
        EXPECT_TRUE(rule.where(tree, *n)) << rule.name << " is not on the " << rule.page;
        // For rules with a link count, showhtml must be exactly true and the text must carry that
        // many links, counted as CountLinks does.
        if (rule.links >= 0) {
            auto showhtml = n->attrs.find("showhtml");
            EXPECT_TRUE(showhtml != n->attrs.end() && showhtml->second == "true") << "markup off";
            EXPECT_EQ(CountLinks(n->attrs.count("text") ? n->attrs.at("text") : ""), rule.links);
        }
    }
    // FindControl answers the first match: a name used twice hides the second control.
    std::map<std::string, int> seen;
    // Unnamed controls are left out of the count.
    for (const SNode& n : tree.nodes)
        if (!n.name.empty())
            ++seen[n.name];
    for (auto& [name, count] : seen)
        EXPECT_EQ(count, 1) << name << " is used " << count << " times";
    const SNode* label = tree.Find("install_label");
    ASSERT_NE(label, nullptr);
    // install_label has no link rule but must still have markup turned on.
    EXPECT_EQ(label->attrs.count("showhtml") ? label->attrs.at("showhtml") : "", "true");
}

TEST(SkinMainWindow, WindowAttributes) {
    CLayoutTree tree("InstallMainWnd.xml");
    // A missing attribute reads as (none), so the failure message shows that it is absent.
    auto attr = [&](const char* name) {
        auto it = tree.windowAttrs.find(name);
        return it == tree.windowAttrs.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(attr("size"), "650,560");
    EXPECT_EQ(attr("caption"), "0,0,0,60");
    EXPECT_EQ(attr("showshadow"), "true");
    EXPECT_EQ(attr("shadowsize"), "3");
    EXPECT_EQ(attr("bktrans"), "true");
    // Colours are compared without regard to case, so #FF28BF74 passes as well.
    EXPECT_TRUE(IEquals(attr("linkfontcolor"), "#ff28bf74"));
    EXPECT_TRUE(IEquals(attr("linkhoverfontcolor"), "#ffe18407"));
    // The product record reads its labels from the window's own tree.
    EXPECT_NE(tree.Find("Product_config"), nullptr);
    EXPECT_NE(tree.Find("Software_name"), nullptr);
}

TEST(SkinMainWindow, CarouselPagesDotsAndProgress) {
    CLayoutTree tree("InstallMainWnd.xml");
    const SNode* banner = tree.Find("hor_banner");
    const SNode* dots = tree.Find("hor_option");
    ASSERT_TRUE(banner && dots);
    // There must be exactly five carousel pages, each 650 by 300, with its caption anima_text_1 to
    // anima_text_5 as first child. The ASSERT stops the test before it indexes past a shorter
    // list.
    ASSERT_EQ(banner->children.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const SNode& page = tree.nodes[banner->children[i]];
        EXPECT_EQ(page.attrs.count("width") ? page.attrs.at("width") : "", "650");
        EXPECT_EQ(page.attrs.count("height") ? page.attrs.at("height") : "", "300");
        ASSERT_FALSE(page.children.empty()) << "page " << i + 1;
        EXPECT_EQ(tree.nodes[page.children[0]].name, "anima_text_" + std::to_string(i + 1))
            << "the caption must be the page's first child";
    }
    // Five indicator dots in the same option group. The tag is compared exactly here, unlike the
    // case-free match of the rules.
    ASSERT_EQ(dots->children.size(), 5u);
    for (int child : dots->children) {
        const SNode& dot = tree.nodes[child];
        EXPECT_EQ(dot.tag, "OptionEx");
        EXPECT_EQ(dot.attrs.count("group") ? dot.attrs.at("group") : "", "image_play_option");
        EXPECT_EQ(dot.attrs.count("width") ? dot.attrs.at("width") : "", "16");
    }
    const SNode* bar = tree.Find("install_progress");
    ASSERT_NE(bar, nullptr);
    // The progress bar must name a moving foreground picture: the attribute must exist and be
    // non-empty.
    EXPECT_FALSE(bar->attrs.count("moveforeimage") == 0 || bar->attrs.at("moveforeimage").empty());
    const SNode* set = tree.Find("set_layout");
    ASSERT_NE(set, nullptr);
    // set_layout must open at page 1, which the rules treat as the settings panel.
    EXPECT_EQ(set->attrs.count("selectedid") ? set->attrs.at("selectedid") : "", "1");
    for (const char* logo : {"logo_install_ok", "logo_install_fail"}) {
        const SNode* n = tree.Find(logo);
        ASSERT_NE(n, nullptr);
        // at() throws when an attribute is missing, and gtest reports that as a failure of this
        // test.
        EXPECT_EQ(n->attrs.at("width"), "80");
        EXPECT_EQ(n->attrs.at("height"), "80");
        EXPECT_TRUE(IEquals(n->attrs.at("bordercolor"), "#FF0057FF"));
        EXPECT_EQ(n->attrs.at("bordersize"), "3");
    }
}

TEST(SkinBoxes, ControlsAndSizes) {
    struct SCase {
        const char* file;
        const char* size;
        std::vector<std::string> controls;
    };
    const std::vector<SCase> cases = {
        {"MessageBox.xml",
         "448,184",
         {"closebtn", "btn_yes", "btn_no", "msg_describe", "msg_question", "iconimage"}},
        {"MessageBox_down.xml", "484,184", {"closebtn", "btn_yes", "btn_no", "msg_describe", "msg_question"}},
        {"transWnd.xml", "320,320", {"foreImage", "version"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.file);
        CLayoutTree tree(c.file);
        // operator[] inserts an empty value for a missing attribute, so a missing size shows up as
        // a mismatch.
        EXPECT_EQ(tree.windowAttrs["size"], c.size);
        EXPECT_EQ(tree.windowAttrs["bktrans"], "true");
        for (const std::string& name : c.controls)
            EXPECT_NE(tree.Find(name), nullptr) << name;
    }
    CLayoutTree notice("MessageBox_down.xml");
    const SNode* ok = notice.Find("btn_yes");
    const SNode* no = notice.Find("btn_no");
    ASSERT_TRUE(ok && no);
    EXPECT_EQ(ok->attrs.at("text"), "OK");
    // The notice box must hide its second button, leaving OK as the only one shown.
    EXPECT_TRUE(notice.HiddenInTree(*no));
    EXPECT_EQ(CountLinks(notice.Find("msg_question")->attrs.at("text")), 1);
}

// ------------------------------------------------------------------ pictures

std::string ImageFile(const std::string& description) {
    // Returns the file part of an image description as the kit parses it, or empty when the
    // description does not parse.
    uikit::SImageSpec spec;
    return uikit::ParseImageSpec(description, spec) ? spec.file : std::string();
}

// Returns nullptr for a missing or empty file, otherwise the decoder's result; the tests count a
// null result as unreadable.
std::shared_ptr<uikit::CImage> LoadPicture(const std::string& name) {
    std::string bytes = ReadFile(kSkin / name);
    return bytes.empty() ? nullptr : uikit::DecodePng(bytes);
}

TEST(SkinPictures, EveryPictureALayoutNamesIsAReadablePng) {
    // Names as they read after lower-casing. Window attributes keep their spelling, so only
    // lower-case names among them match.
    static const std::set<std::string> kImageAttrs = {
        "bkimage",          "normalimage",       "hotimage",      "pushedimage",  "disabledimage",
        "focusedimage",     "stateimage",        "foreimage",     "hotforeimage", "selectedimage",
        "selectedhotimage", "selectedforeimage", "moveforeimage", "arrowimage",   "icon"};
    int checked = 0;
    for (const std::string& file : kRootLayouts) {
        CLayoutTree tree(file);
        std::vector<std::pair<std::string, std::string>> refs;
        for (auto& [k, v] : tree.windowAttrs)
            if (kImageAttrs.count(k))
                refs.push_back({"window", v});
        for (const SNode& n : tree.nodes)
            for (auto& [k, v] : n.attrs)
                if (kImageAttrs.count(k))
                    refs.push_back({n.name, v});
        // Each reference needs a description that parses and a file that decodes.
        for (auto& [owner, description] : refs) {
            std::string picture = ImageFile(description);
            EXPECT_FALSE(picture.empty()) << file << ": " << owner << ": " << description;
            EXPECT_NE(LoadPicture(picture), nullptr) << file << ": " << owner << " names " << picture;
            ++checked;
        }
    }
    // More than 20 references guards against a scan that silently finds nothing, for example when
    // a layout fails to load and yields no nodes.
    EXPECT_GT(checked, 20);
}

TEST(SkinPictures, PicturesTheProgramNames) {
    std::vector<std::string> names = {"skin/waiting.png", "skin/logo_running.png", "skin/bg_message.png",
                                      "skin/message_warn.png"};
    // The waiting window cycles through 21 frames; a missing one blanks the ring.
    for (int i = 0; i < 21; ++i) {
        char frame[32];
        // Frames bg00.png to bg20.png: two digits with a leading zero.
        std::snprintf(frame, sizeof frame, "skin/gif/bg%02d.png", i);
        names.push_back(frame);
    }
    for (const std::string& name : names)
        EXPECT_NE(LoadPicture(name), nullptr) << name;
    // Button strips: four states of a fixed slice width.
    struct SStrip {
        const char* name;
        int slice;
    };
    for (SStrip s : {SStrip{"skin/btn_yes.png", 196}, SStrip{"skin/btn_no.png", 130},
                     SStrip{"skin/button_close.png", 20}}) {
        auto image = LoadPicture(s.name);
        ASSERT_NE(image, nullptr) << s.name;
        // Drawn at 1x or 2x: the kit cuts a strip into quarters of its own width.
        EXPECT_TRUE(image->Width() == 4 * s.slice || image->Width() == 8 * s.slice)
            << s.name << " is " << image->Width() << " wide";
    }
    // Three banners (the running page keeps three dots): 650 x 300 pages, drawn at 1x or 2x.
    for (int i = 1; i <= 3; ++i) {
        std::string name = "skin/anima/" + std::to_string(i) + ".png";
        auto image = LoadPicture(name);
        ASSERT_NE(image, nullptr) << name;
        // A cross-multiplied aspect check: width over height must equal 650 over 300. Together
        // with the next check, only whole multiples such as 650 by 300 or 1300 by 600 pass.
        EXPECT_EQ(image->Width() * 300, image->Height() * 650) << name;
        EXPECT_EQ(image->Width() % 650, 0) << name;
    }
    // No fourth banner may ship, matching the three checked above.
    EXPECT_FALSE(fs::exists(kSkin / "skin/anima/4.png"));
}

#ifdef KESTRIX_SKINART
TEST(SkinPictures, GeneratorRedrawsTheShippedPicturesByteForByte) {
    CTempDir dir;
    // The output folder is single-quoted for the shell and the generator's console output is
    // discarded. A nonzero status stops the test at once.
    const std::string command = std::string(KESTRIX_SKINART) + " '" + dir.Path().string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::set<std::string> drawn, shipped;
    // Paths are made relative to each root, so the two sets compare by the same names.
    for (auto& e : fs::recursive_directory_iterator(dir.Path() / "skin"))
        if (e.is_regular_file())
            drawn.insert(fs::relative(e.path(), dir.Path()).string());
    for (auto& e : fs::recursive_directory_iterator(kSkin / "skin"))
        if (e.is_regular_file())
            shipped.insert(fs::relative(e.path(), kSkin).string());
    EXPECT_EQ(drawn, shipped) << "res/skin/skin holds pictures the generator does not draw, or lacks some";
    // Contents are compared only for names present in both sets.
    for (const std::string& name : drawn)
        if (shipped.count(name)) {
            EXPECT_TRUE(ReadFile(dir.Path() / name) == ReadFile(kSkin / name))
                << name << " differs from the generator's output: run make skin-images";
        }
}
#endif

// ------------------------------------------------------------------ geometry, drawn by the kit

// Builds a skin layout with the kit; the installer's own classes stand in as their kit bases.
class CSkinWindow : public uikit::CWindowUI {
  public:
    explicit CSkinWindow(std::string file) : m_file(std::move(file)) {}
    // The layout file the kit loads through the context's resources.
    std::string GetSkinFile() override { return m_file; }
    // Maps the installer's own class names to plain kit classes so layouts that use them can be
    // built. Any other name returns nullptr.
    uikit::CControlUI* CreateControl(const std::string& className) override {
        if (className == "OptionEx")
            return new uikit::COptionUI;
        if (className == "ProgressEx")
            return new uikit::CProgressUI;
        if (className == "ControlEx")
            return new uikit::CControlUI;
        return nullptr;
    }

  private:
    std::string m_file;
};

class SkinGeometry : public testing::Test {
  protected:
    // Reads the skin straight from its source folder.
    std::shared_ptr<uikit::CFolderResources> m_resources =
        std::make_shared<uikit::CFolderResources>(kSkin.string());
    uikit::CManualClock m_clock;
    // Members are built in declaration order. The backend takes the clock and the context takes
    // the backend and the resources, so this order must be kept.
    uikit::CHeadlessBackend m_backend{m_clock};
    uikit::CUiContext m_context{m_backend, m_resources};

    // Every named control is shown and lies inside the band [top, bottom) of the window.
    void ExpectShownWithin(CSkinWindow& w, const std::vector<std::string>& names, int top, int bottom) {
        // Layout is recomputed before positions are read, so earlier resizes and page switches are
        // taken into account.
        w.UpdateLayout();
        for (const std::string& name : names) {
            uikit::CControlUI* c = w.FindControl(name);
            // This ASSERT returns only from this helper, so the test goes on with its next checks.
            ASSERT_NE(c, nullptr) << name;
            EXPECT_TRUE(c->IsShown()) << name;
            const uikit::SRect& r = c->GetPos();
            EXPECT_FALSE(r.IsEmpty()) << name;
            EXPECT_GE(r.top, top) << name;
            EXPECT_LE(r.bottom, bottom) << name;
            EXPECT_GE(r.left, 0) << name;
            // Every caller uses a 650-wide window, so the right edge is checked against that
            // width.
            EXPECT_LE(r.right, 650) << name;
        }
    }
};

TEST_F(SkinGeometry, EachPageFitsItsWindowHeight) {
    CSkinWindow w("InstallMainWnd.xml");
    // 0 is passed as the parent. The client size must then come from the layout's size attribute,
    // 650 by 560.
    ASSERT_TRUE(w.Create(m_context, 0, "lint"));
    EXPECT_EQ(w.GetClientSize().cx, 650);
    EXPECT_EQ(w.GetClientSize().cy, 560);

    // At 371 rows, the first page and the corner buttons must be on screen. At 571 rows, the
    // settings controls must lie in rows 371 to 571, below them.
    w.ResizeClient(650, 371);
    ExpectShownWithin(w,
                      {"install_btn", "license_checkbox", "license_link", "install_setting",
                       "agree_improvement", "minbtn", "closebtn"},
                      0, 371);
    w.ResizeClient(650, 571);
    ExpectShownWithin(w,
                      {"select_language_text", "language_combox", "install_path_text",
                       "install_file_path_edit", "browser_btn"},
                      371, 571);
    w.ResizeClient(650, 360);
    // Page 1 of main_tablayout is the running page. The window is 360 rows tall there, and the
    // banner must keep its 300 rows.
    w.FindControlAs<uikit::CTabLayoutUI>("main_tablayout")->SelectItem(1);
    ExpectShownWithin(w, {"hor_banner", "hor_option", "install_label", "install_progress", "install_minbtn"},
                      0, 360);
    EXPECT_EQ(w.FindControl("hor_banner")->GetPos().Height(), 300);
    // Returns to page 0 and selects the result page of page_layout. The success view is checked
    // first, then the failure view is reached by hiding one view and showing the other.
    w.FindControlAs<uikit::CTabLayoutUI>("main_tablayout")->SelectItem(0);
    w.FindControlAs<uikit::CTabLayoutUI>("page_layout")->SelectItem(1);
    ExpectShownWithin(w, {"logo_install_ok", "label_install_ok", "start_app"}, 0, 360);
    EXPECT_EQ(w.FindControl("logo_install_ok")->GetPos().Width(), 80);
    w.FindControl("layout_install_ok")->SetVisible(false);
    w.FindControl("layout_install_fail")->SetVisible(true);
    ExpectShownWithin(w, {"logo_install_fail", "label_install_fail", "text_fail_advice", "retry_btn"}, 0,
                      360);
}

TEST_F(SkinGeometry, BoxesAndWaitingWindowTakeTheirSizes) {
    struct SCase {
        const char* file;
        int cx, cy;
    };
    for (SCase c : {SCase{"MessageBox.xml", 448, 184}, SCase{"MessageBox_down.xml", 484, 184},
                    SCase{"transWnd.xml", 320, 320}}) {
        CSkinWindow w(c.file);
        ASSERT_TRUE(w.Create(m_context, 0, "lint")) << c.file;
        EXPECT_EQ(w.GetClientSize().cx, c.cx) << c.file;
        EXPECT_EQ(w.GetClientSize().cy, c.cy) << c.file;
        w.UpdateLayout();
        // The same names are tried in all three files. A control that is absent or hidden in a
        // file is skipped.
        for (const char* name : {"btn_yes", "closebtn", "msg_describe", "foreImage", "version"}) {
            uikit::CControlUI* control = w.FindControl(name);
            if (!control || !control->IsShown())
                continue;
            const uikit::SRect& r = control->GetPos();
            EXPECT_TRUE(!r.IsEmpty() && r.left >= 0 && r.top >= 0 && r.right <= c.cx && r.bottom <= c.cy)
                << c.file << ": " << name << " lies outside the window";
        }
    }
}

// ------------------------------------------------------------------ language files

const std::vector<std::string> kInstallKeys = {
    "select_language_text", "install_btn", "install_setting", "license_link", "browser_btn", "space_need",
    "space_free", "install_label", "install_path_text", "install_minbtn", "install_closebtn", "finish_label",
    "start_app", "agree_improvement", "extra_text", "text_fail_retry", "retry_btn", "text_fail_advice",
    "label_install_ok", "label_install_fail", "anima_text_1", "anima_text_2", "anima_text_3", "anima_text_4",
    "anima_text_5",
    // The running page's detail line is made of these.
    "detail_size", "detail_rate", "detail_rate_kb", "detail_left_seconds", "detail_left_minutes",
    "detail_verifying", "detail_installing", "detail_retrying"};

// Keys of message_page, spelled exactly as the language files spell them.
const std::vector<std::string> kMessageKeys = {"ClickShortcutToLaunchText",
                                               "FinshDesText",
                                               "FinshQueText",
                                               "ReplaceDesText",
                                               "ReplaceQueText",
                                               "CancelDesText",
                                               "CancelQueText",
                                               "AppExistDesText",
                                               "AppExistQueText",
                                               "PathErrorDesText",
                                               "PathErrorQueText",
                                               "YesText",
                                               "NoText",
                                               "ContinueText",
                                               "ReplaceText",
                                               "CancelText",
                                               "InstallRunTimeOutDesText",
                                               "InstallRunTimeOutQueText",
                                               "MD5FailDesText",
                                               "MD5FailQueText",
                                               "UrlFailDexText",
                                               "UrlFailQueText",
                                               "InternetFailDesText",
                                               "InternetFailQueText",
                                               "InternetTimeoutDesText",
                                               "InternetTimeoutQueText",
                                               "ConfirmText",
                                               "NoEnoughSpaceDesText",
                                               "OkButtonText"};

// Suffixes of language/language_<name>.xml; each one becomes an instance of the SkinLanguage
// tests.
const std::vector<std::string> kLanguages = {
    "english",    "japanese", "chinese",  "spanish",     "german",  "french",    "russian",
    "portuguese", "arabic",   "italiano", "chinesetrad", "korean",  "nederland", "indonesian",
    "turkish",    "hindi",    "thai",     "malay",       "swedish", "czech"};

using Page = std::vector<std::pair<std::string, std::string>>;

// Records whether the file's bytes were read, whether they start with the byte-order mark, and
// whether the kit built them. It also holds both pages' key and text pairs in file order.
struct SLanguageFile {
    bool read = false, bom = false, built = false;
    // Vectors rather than maps keep the order and any repeated keys, so CheckPage can report a key
    // given twice.
    Page install, message;
    bool hasInstall = false, hasMessage = false;
};

// Read the way the installer reads it: the kit's layout builder into a detached tree.
SLanguageFile ReadLanguage(const std::string& language) {
    SLanguageFile out;
    const std::string name = "language/language_" + language + ".xml";
    std::string bytes = ReadFile(kSkin / name);
    out.read = !bytes.empty();
    // rfind at position 0 tests only the prefix.
    out.bom = bytes.rfind("\xEF\xBB\xBF", 0) == 0;
    uikit::CFolderResources resources(kSkin.string());
    uikit::CLayoutBuilder builder(&resources);
    // Built by the kit from the skin folder. A null result means the kit rejected the file.
    auto tree = builder.Build(name);
    out.built = tree != nullptr;
    if (!tree)
        return out;
    auto collect = [&](const char* page, Page& into, bool& found) {
        // Collects only the direct children of the named container, as name and text pairs. A
        // missing page, or one that is not a container, leaves found false and the list empty.
        auto* c = dynamic_cast<uikit::CContainerUI*>(tree->FindSubControl(page));
        found = c != nullptr;
        for (int i = 0; c && i < c->GetCount(); ++i)
            into.push_back({c->GetItemAt(i)->GetName(), c->GetItemAt(i)->GetText()});
    };
    collect("install_page", out.install, out.hasInstall);
    collect("message_page", out.message, out.hasMessage);
    return out;
}

// Parameterised by language suffix; see the instantiation at the end.
class SkinLanguage : public testing::TestWithParam<std::string> {};

// Checks one page against its key list and the English page. Each key must appear once, none may
// be missing or unknown, and every {f N} font must exist. For keys English also has, the
// placeholder sequence and link count must match, and the text must be empty exactly when English
// is.
void CheckPage(const Page& page, const Page& english, const std::vector<std::string>& keys,
               const std::map<int, SFontDef>& fonts) {
    // For a key repeated in English, englishTexts keeps the first text.
    std::map<std::string, std::string> texts, englishTexts(english.begin(), english.end());
    for (auto& [key, text] : page) {
        EXPECT_FALSE(texts.count(key)) << key << " appears twice";
        texts[key] = text;
    }
    const std::set<std::string> known(keys.begin(), keys.end());
    for (const std::string& key : keys)
        EXPECT_TRUE(texts.count(key)) << "missing key " << key;
    for (auto& [key, text] : texts) {
        EXPECT_TRUE(known.count(key)) << "unknown key " << key;
        auto en = englishTexts.find(key);
        // A key that English lacks is not compared.
        if (en == englishTexts.end())
            continue;
        EXPECT_EQ(Placeholders(text), Placeholders(en->second)) << key << ": " << text;
        EXPECT_EQ(CountLinks(text), CountLinks(en->second)) << key << ": links are numbered by position";
        EXPECT_EQ(text.empty(), en->second.empty()) << key;
        for (int id : FontTags(text))
            EXPECT_TRUE(fonts.count(id)) << key << " uses {f " << id << "}";
    }
}

TEST_P(SkinLanguage, ParsesWithEveryKeyPlaceholderLinkAndFont) {
    const SLanguageFile file = ReadLanguage(GetParam());
    ASSERT_TRUE(file.read) << "language_" << GetParam() << ".xml is missing";
    EXPECT_TRUE(file.bom) << "UTF-8 with a byte-order mark";
    ASSERT_TRUE(file.built) << "the kit cannot build it";
    ASSERT_TRUE(file.hasInstall && file.hasMessage);
    // English is read again for each language. For English itself, the comparisons hold trivially.
    const SLanguageFile english = ReadLanguage("english");
    const auto fonts = ReadFonts();
    {
        SCOPED_TRACE("install_page");
        CheckPage(file.install, english.install, kInstallKeys, fonts);
    }
    {
        SCOPED_TRACE("message_page");
        CheckPage(file.message, english.message, kMessageKeys, fonts);
    }
}

// A text control of the main window's fonts, to see whether a text's every glyph has a font.
class CGlyphWindow : public uikit::CWindowUI {
  public:
    // A single Text control named probe, with markup and word wrap. The window includes font.xml,
    // so the probe can use the main window's font ids.
    std::string GetSkinXml() override {
        return "<Window size=\"2000,400\"><Include source=\"font.xml\"/><VerticalLayout>"
               "<Text name=\"probe\" showhtml=\"true\" wordbreak=\"true\"/></VerticalLayout></Window>";
    }
};

TEST_P(SkinLanguage, InstallTextsHaveAGlyphForEveryCharacter) {
    const SLanguageFile file = ReadLanguage(GetParam());
    ASSERT_TRUE(file.built);
    auto resources = std::make_shared<uikit::CFolderResources>(kSkin.string());
    uikit::CManualClock clock;
    uikit::CHeadlessBackend backend(clock);
    uikit::CUiContext context(backend, resources);
    CGlyphWindow window;
    ASSERT_TRUE(window.Create(context, 0, "glyphs"));
    CLayoutTree layout("InstallMainWnd.xml");
    for (auto& [key, text] : file.install) {
        if (text.empty())
            continue;
        // The control's own font where the layout gives one; markup fonts come with the text.
        const SNode* control = layout.Find(key);
        // Stays -1 when there is no control with that key or the control has no font attribute.
        int font = -1;
        if (control && control->attrs.count("font"))
            font = std::atoi(control->attrs.at("font").c_str());
        uikit::CControlUI* probe = window.FindControl("probe");
        probe->SetFont(font);
        probe->SetText(text);
        // Renders after every change; the check then reads the unknown-glyph count of this render.
        window.Render(1.0);
        EXPECT_EQ(window.GetLastUnknownGlyphs(), 0) << key << " in " << GetParam() << ": " << text;
    }
}

TEST(SkinLanguageKeys, EveryInstallKeyHasAControlAndTheLayoutSpeaksEnglish) {
    // Keys this skin has no control for; the window reads and ignores them.
    const std::set<std::string> withoutControl = {"finish_label", "text_fail_retry", "install_closebtn"};
    // Pieces the window puts together for the running page's detail line.
    const std::set<std::string> detailPieces = {
        "detail_size",         "detail_rate",      "detail_rate_kb",    "detail_left_seconds",
        "detail_left_minutes", "detail_verifying", "detail_installing", "detail_retrying"};
    CLayoutTree layout("InstallMainWnd.xml");
    const SLanguageFile english = ReadLanguage("english");
    ASSERT_TRUE(english.built);
    for (auto& [key, text] : english.install) {
        const SNode* control = layout.Find(key);
        // Keys in these two sets must have no control of that name.
        if (withoutControl.count(key) || detailPieces.count(key)) {
            EXPECT_EQ(control, nullptr) << key;
            continue;
        }
        // Every other English key must have a control, or the test stops here.
        ASSERT_NE(control, nullptr) << "no control takes the text of " << key;
        if (key == "install_label")
            continue;  // the layout shows the template filled with 0
        // Before a language is applied (and in previews) the window shows its own texts.
        EXPECT_EQ(control->attrs.count("text") ? control->attrs.at("text") : "", text) << key;
    }
}

// Every first-page text in every language fits its control wherever the control is shown: one
// line within the width, wrapped text within the height.
TEST_P(SkinLanguage, InstallTextsFitTheirControls) {
    const SLanguageFile file = ReadLanguage(GetParam());
    ASSERT_TRUE(file.built);
    auto resources = std::make_shared<uikit::CFolderResources>(kSkin.string());
    uikit::CManualClock clock;
    uikit::CHeadlessBackend backend(clock);
    uikit::CUiContext context(backend, resources);
    CSkinWindow w("InstallMainWnd.xml");
    ASSERT_TRUE(w.Create(context, 0, "fit"));
    for (auto& [key, text] : file.install) {
        std::string shown = text;
        // For example, Installing %0.f%% becomes Installing 100%.
        if (key == "install_label") {
            // The widest the template gets: 100 %.
            for (std::size_t at = shown.find("%0.f"); at != std::string::npos; at = shown.find("%0.f"))
                shown.replace(at, 4, "100");
            for (std::size_t at = shown.find("%%"); at != std::string::npos; at = shown.find("%%", at + 1))
                shown.replace(at, 2, "%");
        }
        // Keys without a control of that name are skipped.
        if (uikit::CControlUI* c = w.FindControl(key))
            c->SetText(shown);
    }
    auto check = [&](const char* state) {
        // Called before UpdateLayout so the layout is recomputed after the text and page changes.
        w.NeedUpdate();
        w.UpdateLayout();
        for (auto& [key, text] : file.install) {
            // Only controls that FindControlAs returns as labels are measured; hidden ones and
            // those with no text are skipped.
            auto* label = w.FindControlAs<uikit::CLabelUI>(key);
            if (!label || !label->IsShown() || label->GetText().empty())
                continue;
            // The room is the control's rectangle less its text padding. Wrapping text is checked
            // against its height, single-line text against its width.
            const uikit::SRect room = label->GetPos().Deflate(label->GetTextPadding());
            const uikit::SSize size = label->GetTextSize();
            if (label->GetTextStyle() & uikit::TEXT_WORDBREAK)
                EXPECT_LE(size.cy, room.Height()) << state << ": " << key << " is cut off below: " << text;
            else
                EXPECT_LE(size.cx, room.Width()) << state << ": " << key << " is cut off: " << text;
        }
    };
    // At 571 rows the first page and the settings band show together, as in the geometry test.
    w.ResizeClient(650, 571);
    check("first page and settings");
    w.ResizeClient(650, 360);
    w.FindControlAs<uikit::CTabLayoutUI>("main_tablayout")->SelectItem(1);
    check("running page");
    w.FindControlAs<uikit::CTabLayoutUI>("main_tablayout")->SelectItem(0);
    w.FindControlAs<uikit::CTabLayoutUI>("page_layout")->SelectItem(1);
    check("success view");
    w.FindControl("layout_install_ok")->SetVisible(false);
    w.FindControl("layout_install_fail")->SetVisible(true);
    check("failure view");
}

// Every message box of every language shows its whole description above the button row and
// its button captions inside the buttons.
TEST_P(SkinLanguage, MessageBoxTextsFit) {
    const SLanguageFile file = ReadLanguage(GetParam());
    ASSERT_TRUE(file.built);
    // Missing keys read as empty through operator[] in the lambda below.
    std::map<std::string, std::string> texts(file.message.begin(), file.message.end());
    struct SKind {
        int kind;
        const char *describe, *question, *yes, *no;
    };
    // Each entry pairs a kind number, used only in the trace, with the keys for the description,
    // the question and the two buttons. nullptr means no text, and for the second button it also
    // means the button is hidden.
    const std::vector<SKind> kinds = {
        {0, "ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText"},
        {2, "CancelDesText", "CancelQueText", "ContinueText", "CancelText"},
        {3, "AppExistDesText", "AppExistQueText", "OkButtonText", nullptr},
        {4, "PathErrorDesText", nullptr, "OkButtonText", nullptr},
        {6, "InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText", nullptr},
        {7, "MD5FailDesText", "MD5FailQueText", "ConfirmText", nullptr},
        {8, "UrlFailDexText", "UrlFailQueText", "ConfirmText", nullptr},
        {9, "InternetFailDesText", "InternetFailQueText", "ConfirmText", nullptr},
        {10, "InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText", nullptr},
        {11, "NoEnoughSpaceDesText", nullptr, "OkButtonText", nullptr},
        {12, "ClickShortcutToLaunchText", nullptr, "ConfirmText", nullptr},
    };
    auto resources = std::make_shared<uikit::CFolderResources>(kSkin.string());
    uikit::CManualClock clock;
    uikit::CHeadlessBackend backend(clock);
    uikit::CUiContext context(backend, resources);
    for (const SKind& k : kinds) {
        SCOPED_TRACE("kind " + std::to_string(k.kind));
        // A fresh box is made for each kind and destroyed at the end of the iteration, so no text
        // from an earlier kind remains.
        CSkinWindow w("MessageBox.xml");
        ASSERT_TRUE(w.Create(context, 0, "box"));
        auto text = [&](const char* key) { return key ? texts[key] : std::string(); };
        w.FindControl("msg_describe")->SetText(text(k.describe));
        w.FindControl("msg_question")->SetText(text(k.question));
        w.FindControl("btn_yes")->SetText(text(k.yes));
        w.FindControl("btn_no")->SetText(text(k.no));
        w.FindControl("btn_no")->SetVisible(k.no != nullptr);
        w.NeedUpdate();
        w.UpdateLayout();
        auto* describe = w.FindControlAs<uikit::CLabelUI>("msg_describe");
        const uikit::SRect& r = describe->GetPos();
        // Top of the row that holds btn_yes; the description must end at or above it.
        const int buttonsTop = w.FindControl("btn_yes")->GetParent()->GetPos().top;
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.bottom, buttonsTop) << "the description runs into the buttons: " << text(k.describe);
        EXPECT_LE(describe->GetTextSize().cy, r.Height()) << text(k.describe);
        EXPECT_LE(r.right, w.GetClientSize().cx);
        // The description's rectangle must not overlap the close button's.
        EXPECT_TRUE(r.Intersect(w.FindControl("closebtn")->GetPos()).IsEmpty()) << "under the close button";
        for (const char* name : {"btn_yes", "btn_no"}) {
            auto* button = w.FindControlAs<uikit::CLabelUI>(name);
            if (!button->IsShown())
                continue;
            // The caption must fit inside the shown button, less its padding.
            EXPECT_LE(button->GetTextSize().cx, button->GetPos().Deflate(button->GetTextPadding()).Width())
                << name << ": " << button->GetText();
        }
        w.DestroyWindow();
    }
}

// Each instance is named after its language, so a failure reads like
// Languages/SkinLanguage.MessageBoxTextsFit/german.
INSTANTIATE_TEST_SUITE_P(Languages, SkinLanguage, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
