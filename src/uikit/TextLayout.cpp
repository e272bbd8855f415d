/*
 * Lays text out through Pango. CTextLayout turns plain or markup text into a Pango layout with
 * fonts, colours, underlines and link ranges, then measures, aligns, draws and hit-tests it.
 * Indices passed in and out are byte offsets into the plain text. In password mode the layout
 * holds one three-byte bullet per character, and ToLayoutIndex and FromLayoutIndex convert between
 * the two. Origin places the text in a rectangle for drawing and for every hit test, so both
 * agree. Each thread lays out through its own Pango context.
 */
#include "uikit/TextLayout.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "log/Logging.h"
#include "uikit/Font.h"
#include "uikit/Markup.h"
#include "uikit/RenderContext.h"
#include "uikit/Window.h"

#if defined(__SANITIZE_THREAD__)
// Pango starts fontconfig on a thread of its own and hands over through GLib's futex-based locks,
// which ThreadSanitizer cannot see (neither library is instrumented): their accesses are not ours.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libfontconfig.so.1\n"
           "race:libfontconfig.so.1\n"
           "race:libglib-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgdk-3.so.0\n"
           "race:libgtk-3.so.0\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its pattern caches until the process ends, and GTK, GDK and the GLib type
// system keep theirs (types, input methods, the display connection): they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n"
           "leak:libglib-2.0.so.0\n"
           "leak:libgobject-2.0.so.0\n"
           "leak:libgio-2.0.so.0\n"
           "leak:libgdk-3.so.0\n"
           "leak:libgtk-3.so.0\n"
           "leak:libX11.so.6\n";
}
#endif

namespace uikit {

namespace {

// Pango's cairo font map is per thread; so is the context that lays text out. Metrics are not
// hinted, so a layout measures the same at every render scale.
PangoContext* ThreadContext() {
    // thread_local builds the context on a thread's first call and releases it when that thread
    // ends.
    thread_local struct SHolder {
        PangoContext* ctx = nullptr;
        SHolder() {
            ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
            cairo_font_options_t* options = cairo_font_options_create();
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
            cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
            cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
            pango_cairo_context_set_font_options(ctx, options);
            cairo_font_options_destroy(options);
            pango_cairo_context_set_resolution(ctx, 96);
        }
        ~SHolder() { g_object_unref(ctx); }
    } holder;
    return holder.ctx;
}

PangoFontDescription* Describe(const SFontInfo& font, bool bold, bool italic) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.face.c_str());
    // Sizes are absolute pixel sizes in Pango units, and sizes below 1 become 1.
    pango_font_description_set_absolute_size(desc, std::max(1, font.size) * PANGO_SCALE);
    // Bold or italic applies when either the font or the run asks for it.
    pango_font_description_set_weight(desc, (font.bold || bold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, (font.italic || italic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return desc;
}

// An unknown id falls back to the window's font -1, and then to a default SFontInfo. The default
// SFontInfo is also used when no window is given.
SFontInfo ResolveFont(const CWindowUI* pManager, int id) {
    if (pManager) {
        if (const SFontInfo* f = pManager->GetFont(id))
            return *f;
        if (const SFontInfo* f = pManager->GetFont(-1))
            return *f;
    }
    return SFontInfo();
}

void AddColor(PangoAttrList* list, ARGB color, guint start, guint end) {
    // Pango colours use 16 bits per channel. Multiplying a byte by 257 maps 0xFF to 0xFFFF and
    // 0x80 to 0x8080.
    auto to16 = [](ARGB v) { return static_cast<guint16>((v & 0xFF) * 257); };
    PangoAttribute* a = pango_attr_foreground_new(to16(color >> 16), to16(color >> 8), to16(color));
    a->start_index = start;
    a->end_index = end;
    pango_attr_list_insert(list, a);
    // Alpha goes into a separate attribute over the same byte range.
    PangoAttribute* alpha = pango_attr_foreground_alpha_new(to16(color >> 24));
    alpha->start_index = start;
    alpha->end_index = end;
    pango_attr_list_insert(list, alpha);
}

}  // namespace

CTextLayout::CTextLayout(const CWindowUI* pManager, const STextParams& params) : m_params(params) {
    m_pLayout = pango_layout_new(ThreadContext());
    SFontInfo baseFont = ResolveFont(pManager, params.font);
    PangoFontDescription* baseDesc = Describe(baseFont, false, false);
    // The base font covers the whole text, and runs below override ranges of it.
    pango_layout_set_font_description(m_pLayout, baseDesc);
    PangoAttrList* attrs = pango_attr_list_new();
    if (baseFont.underline)
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));

    if (params.markup) {
        SMarkupText markup = ParseMarkup(params.text);
        // Link targets keep markup order. m_links has one entry per link, each a list of byte
        // ranges, because one link can span several runs.
        m_targets = markup.links;
        m_links.resize(markup.links.size());
        for (const auto& run : markup.runs) {
            // Runs are appended to m_plain, and each run's attributes use its byte range there.
            auto start = static_cast<guint>(m_plain.size());
            m_plain += run.text;
            auto end = static_cast<guint>(m_plain.size());
            if (run.font >= 0 || run.bold || run.italic) {
                // A run's font id replaces the base font. Bold or italic alone keeps the base
                // font's face and size.
                SFontInfo f = run.font >= 0 ? ResolveFont(pManager, run.font) : baseFont;
                PangoFontDescription* d = Describe(f, run.bold, run.italic);
                PangoAttribute* a = pango_attr_font_desc_new(d);
                pango_font_description_free(d);
                a->start_index = start;
                a->end_index = end;
                pango_attr_list_insert(attrs, a);
                // Underline from the run's font is added only when the base font is not already
                // underlined over everything.
                if (f.underline && !baseFont.underline) {
                    PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
                    u->start_index = start;
                    u->end_index = end;
                    pango_attr_list_insert(attrs, u);
                }
            }
            ARGB color = run.color;
            // The hovered link always takes the hover colour. Other links keep an explicit run
            // colour, or otherwise take the link colour.
            if (run.link >= 0) {
                if (run.link == params.hotLink)
                    color = params.linkHoverColor;
                else if (color == 0)
                    color = params.linkColor;
                m_links[run.link].emplace_back(start, end);
            }
            // A colour of 0 adds no attribute, so the colour set in Draw shows through.
            if (color != 0)
                AddColor(attrs, color, start, end);
            if (run.underline) {
                PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
                u->start_index = start;
                u->end_index = end;
                pango_attr_list_insert(attrs, u);
            }
        }
    } else {
        m_plain = params.text;
    }

    if (params.password) {
        std::string bullets;
        // One bullet is added per UTF-8 character, so the layout text has three bytes per
        // character.
        for (std::size_t n = Utf8Length(m_plain); n > 0; --n)
            bullets += "\xE2\x97\x8F";  // U+25CF
        pango_layout_set_text(m_pLayout, bullets.c_str(), static_cast<int>(bullets.size()));
    } else {
        pango_layout_set_text(m_pLayout, m_plain.c_str(), static_cast<int>(m_plain.size()));
    }
    pango_layout_set_attributes(m_pLayout, attrs);
    // The layout holds its own reference to the attribute list, so both the list and the base
    // description are released here.
    pango_attr_list_unref(attrs);
    pango_font_description_free(baseDesc);

    unsigned style = params.style;
    // A width is set only for word breaking or ellipsis; otherwise the layout is unbounded and
    // Origin aligns it by its measured size. A negative width also leaves it unbounded.
    if (params.width >= 0 && (style & (TEXT_WORDBREAK | TEXT_END_ELLIPSIS))) {
        pango_layout_set_width(m_pLayout, params.width * PANGO_SCALE);
        if (style & TEXT_WORDBREAK) {
            // WORD_CHAR breaks inside a word only when the word alone does not fit.
            pango_layout_set_wrap(m_pLayout, PANGO_WRAP_WORD_CHAR);
        } else {
            pango_layout_set_ellipsize(m_pLayout, PANGO_ELLIPSIZE_END);
            // Single-paragraph mode keeps the ellipsized text on one line, even when it contains
            // line breaks.
            pango_layout_set_single_paragraph_mode(m_pLayout, TRUE);
        }
        pango_layout_set_alignment(m_pLayout, (style & TEXT_CENTER)  ? PANGO_ALIGN_CENTER
                                              : (style & TEXT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                                     : PANGO_ALIGN_LEFT);
    }
}

CTextLayout::~CTextLayout() {
    if (m_pLayout)
        g_object_unref(m_pLayout);
}

std::size_t CTextLayout::ToLayoutIndex(std::size_t plainIndex) const {
    if (!m_params.password)
        return plainIndex;
    // Counts the characters before plainIndex and multiplies by the bullet's three bytes. In plain
    // "héllo", index 3 (after "hé") is 2 characters, which gives layout index 6.
    return Utf8Length(std::string_view(m_plain).substr(0, plainIndex)) * 3;
}

std::size_t CTextLayout::FromLayoutIndex(std::size_t layoutIndex) const {
    if (!m_params.password)
        return layoutIndex;
    // The reverse step: layout index 6 is 2 bullets, so it steps over two plain characters. Steps
    // stop at the plain text's end.
    std::size_t chars = layoutIndex / 3, i = 0;
    while (chars-- > 0 && i < m_plain.size())
        i = Utf8Next(m_plain, i);
    return i;
}

SSize CTextLayout::Size() const {
    PangoRectangle logical;
    pango_layout_get_extents(m_pLayout, nullptr, &logical);
    // Extents are in Pango units. Rounding up the offset plus the size makes the box cover the
    // whole logical area.
    int w = PANGO_PIXELS_CEIL(logical.x + logical.width);
    int h = PANGO_PIXELS_CEIL(logical.y + logical.height);
    // Empty text still has a line height but reports zero width.
    if (m_plain.empty())
        w = 0;
    return {std::max(0, w), std::max(0, h)};
}

SPoint CTextLayout::Origin(const SRect& rc) const {
    SSize size = Size();
    SPoint origin{rc.left, rc.top};
    // With a width set, Pango has already aligned the text horizontally, so only vertical
    // alignment is done here. Example: TEXT_CENTER in a 200-wide rectangle with 80-wide text gives
    // x = left + 60.
    bool widthSet = pango_layout_get_width(m_pLayout) >= 0;
    if (!widthSet) {
        if (m_params.style & TEXT_CENTER)
            origin.x = rc.left + (rc.Width() - size.cx) / 2;
        else if (m_params.style & TEXT_RIGHT)
            origin.x = rc.right - size.cx;
    }
    if (m_params.style & TEXT_VCENTER)
        origin.y = rc.top + (rc.Height() - size.cy) / 2;
    else if (m_params.style & TEXT_BOTTOM)
        origin.y = rc.bottom - size.cy;
    return origin;
}

int CTextLayout::UnknownGlyphs() const {
    return pango_layout_get_unknown_glyphs_count(m_pLayout);
}

void CTextLayout::Draw(CRenderContext& ctx, const SRect& rc, const std::string& owner) const {
    cairo_t* cr = ctx.Cairo();
    SPoint origin = Origin(rc);
    cairo_save(cr);
    CRenderContext::SetSourceColor(cr, m_params.color);
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout(cr, m_pLayout);
    cairo_restore(cr);
    // Glyphs are counted after drawing. Each distinct text with missing glyphs is logged once, for
    // at most 1000 texts, with one record shared by all threads under the mutex.
    int unknown = UnknownGlyphs();
    if (unknown > 0) {
        ctx.AddUnknownGlyphs(unknown);
        static std::mutex s_mutex;
        static std::set<std::string> s_logged;
        std::lock_guard lock(s_mutex);
        if (s_logged.size() < 1000 && s_logged.insert(m_plain).second)
            LOG(INFO) << " UI text shows " << unknown << " unknown glyphs (no font has them): [" << owner
                      << "]: " << m_plain;
    }
}

int CTextLayout::LinkAt(const SRect& rc, SPoint pt) const {
    if (m_links.empty())
        return -1;
    SPoint origin = Origin(rc);
    int index = 0, trailing = 0;
    // A point outside the text makes xy_to_index return false, so no link is hit. The layout index
    // is converted back to plain bytes before matching ranges.
    if (!pango_layout_xy_to_index(m_pLayout, (pt.x - origin.x) * PANGO_SCALE, (pt.y - origin.y) * PANGO_SCALE,
                                  &index, &trailing))
        return -1;
    auto at = FromLayoutIndex(static_cast<std::size_t>(index));
    for (std::size_t link = 0; link < m_links.size(); ++link)
        for (auto [start, end] : m_links[link])
            if (at >= start && at < end)
                return static_cast<int>(link);
    return -1;
}

std::vector<SRect> CTextLayout::LinkRects(const SRect& rc, int link) const {
    std::vector<SRect> rects;
    if (link < 0 || link >= static_cast<int>(m_links.size()))
        return rects;
    SPoint origin = Origin(rc);
    PangoLayoutIter* iter = pango_layout_get_iter(m_pLayout);
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        int y0 = 0, y1 = 0;
        // The y range covers the whole line, so link rectangles take the full line height.
        pango_layout_iter_get_line_yrange(iter, &y0, &y1);
        int lineStart = line->start_index, lineEnd = line->start_index + line->length;
        for (auto [start, end] : m_links[link]) {
            // The link range is clipped to this line in layout bytes, so a link wrapped over two
            // lines yields rectangles on each.
            int s = std::max<int>(lineStart, static_cast<int>(ToLayoutIndex(start)));
            int e = std::min<int>(lineEnd, static_cast<int>(ToLayoutIndex(end)));
            if (s >= e)
                continue;
            int* ranges = nullptr;
            int n = 0;
            // The x ranges come as start,end pairs relative to the layout, so the origin is added.
            // The array is freed here.
            pango_layout_line_get_x_ranges(line, s, e, &ranges, &n);
            for (int i = 0; i < n; ++i)
                rects.push_back(
                    {origin.x + PANGO_PIXELS_FLOOR(ranges[2 * i]), origin.y + PANGO_PIXELS_FLOOR(y0),
                     origin.x + PANGO_PIXELS_CEIL(ranges[2 * i + 1]), origin.y + PANGO_PIXELS_CEIL(y1)});
            g_free(ranges);
        }
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return rects;
}

std::size_t CTextLayout::IndexAt(const SRect& rc, SPoint pt) const {
    SPoint origin = Origin(rc);
    int index = 0, trailing = 0;
    // The return value is ignored: a point outside the text still yields the nearest index.
    pango_layout_xy_to_index(m_pLayout, (pt.x - origin.x) * PANGO_SCALE, (pt.y - origin.y) * PANGO_SCALE,
                             &index, &trailing);
    const char* text = pango_layout_get_text(m_pLayout);
    const char* p = text + index;
    // trailing is the number of characters to step past when the point falls on a character's back
    // half, so the position lands after that character.
    for (int i = 0; i < trailing && *p; ++i)
        p = g_utf8_next_char(p);
    return FromLayoutIndex(static_cast<std::size_t>(p - text));
}

SRect CTextLayout::CaretRect(const SRect& rc, std::size_t index) const {
    SPoint origin = Origin(rc);
    PangoRectangle strong;
    pango_layout_get_cursor_pos(m_pLayout, static_cast<int>(ToLayoutIndex(index)), &strong, nullptr);
    int x = origin.x + PANGO_PIXELS(strong.x);
    int y = origin.y + PANGO_PIXELS_FLOOR(strong.y);
    // The caret is a zero-width rectangle at least 1 pixel tall.
    return {x, y, x, y + std::max(1, PANGO_PIXELS_CEIL(strong.height))};
}

std::vector<std::size_t> CTextLayout::CursorPositions() const {
    std::vector<std::size_t> positions;
    const PangoLogAttr* attrs = nullptr;
    int n = 0;
    // Log attributes have one entry per character plus one for the end. p walks the text in step
    // and stays on the terminator for the final entry.
    attrs = pango_layout_get_log_attrs_readonly(m_pLayout, &n);
    const char* text = pango_layout_get_text(m_pLayout);
    const char* p = text;
    for (int i = 0; i < n; ++i) {
        if (attrs[i].is_cursor_position)
            positions.push_back(FromLayoutIndex(static_cast<std::size_t>(p - text)));
        if (*p)
            p = g_utf8_next_char(p);
    }
    // 0 and the plain text's size are always present, so the caret can reach both ends.
    if (positions.empty() || positions.front() != 0)
        positions.insert(positions.begin(), 0);
    if (positions.back() != m_plain.size())
        positions.push_back(m_plain.size());
    return positions;
}

}  // namespace uikit
