/*
 * ParseMarkup scans for brace pairs, passing the text between tags to CParser::Text and each tag
 * body to CParser::Tag. The parser keeps stacks for font, colour and link, and depth counters for
 * underline, bold and italic. Each piece of text becomes a run stamped with the current tops and
 * counters, and it is merged into the previous run when all formatting matches. Link targets are
 * collected in order of their opening tags, and a body that is not a known tag stays as literal
 * text.
 */
#include "uikit/Markup.h"

namespace uikit {

std::string SMarkupText::PlainText() const {
    std::string s;
    for (const auto& r : runs)
        s += r.text;
    return s;
}

namespace {

struct SState {
    std::vector<int> fonts;
    std::vector<ARGB> colors;
    std::vector<int> links;
    int underline = 0, bold = 0, italic = 0;
};

class CParser {
  public:
    explicit CParser(SMarkupText& out) : m_out(out) {}

    // probe takes last's text so that == compares formatting alone; "{b}x{/b}{b}y{/b}" therefore
    // gives a single bold run "xy".
    void Text(std::string_view t) {
        if (t.empty())
            return;
        SMarkupRun run;
        run.font = m_st.fonts.empty() ? -1 : m_st.fonts.back();
        // Colour 0 is the "use the control's colour" value, matching SMarkupRun's default.
        run.color = m_st.colors.empty() ? 0 : m_st.colors.back();
        run.link = m_st.links.empty() ? -1 : m_st.links.back();
        run.underline = m_st.underline > 0;
        run.bold = m_st.bold > 0;
        run.italic = m_st.italic > 0;
        auto& runs = m_out.runs;
        if (!runs.empty()) {
            auto& last = runs.back();
            SMarkupRun probe = run;
            probe.text = last.text;
            if (probe == last) {
                last.text += t;
                return;
            }
        }
        run.text = std::string(t);
        runs.push_back(std::move(run));
    }

    bool AtLineStart() const {
        // Empty output counts as a line start, so a leading {p} adds no blank line.
        if (m_out.runs.empty())
            return true;
        const auto& t = m_out.runs.back().text;
        return t.empty() || t.back() == '\n';
    }

    // Handles one tag; false when it is not a tag of ours (then it stays as text).
    bool Tag(std::string_view body) {
        // The name runs up to the first space and must be exactly one letter, so "{fo}" or "{}"
        // return false and stay as text.
        bool closing = body.starts_with('/');
        if (closing)
            body.remove_prefix(1);
        auto space = body.find(' ');
        std::string name = ToLower(body.substr(0, space));
        // For "{c #ff0000}" the name is "c" and the argument is "#ff0000" after trimming.
        std::string_view arg =
            space == std::string_view::npos ? std::string_view() : Trim(body.substr(space + 1));
        if (name.size() != 1)
            return false;
        switch (name[0]) {
            case 'f':
                if (closing)
                    Pop(m_st.fonts);
                else
                    m_st.fonts.push_back(ParseInt(arg, -1));
                return true;
            case 'c':
                if (closing)
                    Pop(m_st.colors);
                else {
                    ARGB c = 0;
                    // A colour that does not parse repeats the enclosing colour, and it is still
                    // pushed so that the matching {/c} pops it and stays balanced.
                    if (!ParseColor(arg, c))
                        c = m_st.colors.empty() ? 0 : m_st.colors.back();
                    m_st.colors.push_back(c);
                }
                return true;
            case 'a':
                if (closing)
                    Pop(m_st.links);
                else {
                    // The link number is the index its target will occupy, taken before
                    // emplace_back; in nested links the inner number is on top of the stack.
                    m_st.links.push_back(static_cast<int>(m_out.links.size()));
                    m_out.links.emplace_back(arg);
                }
                return true;
            case 'u':
                Count(m_st.underline, closing);
                return true;
            case 'b':
                Count(m_st.bold, closing);
                return true;
            case 'i':
                Count(m_st.italic, closing);
                return true;
            case 'n':
                // {/n} is recognised but adds nothing.
                if (!closing)
                    Text("\n");
                return true;
            case 'p':
                // A paragraph starts on a line of its own and ends its line.
                if (!closing) {
                    // "a{p}b{/p}c" becomes "a\nb\nc", while "{p}{p}x" adds no newline at all,
                    // because each break is added only when not already at a line start.
                    if (!AtLineStart())
                        Text("\n");
                } else if (!AtLineStart()) {
                    Text("\n");
                }
                return true;
            default:
                return false;
        }
    }

  private:
    template <class T>
    static void Pop(std::vector<T>& stack) {
        if (!stack.empty())
            stack.pop_back();
    }
    static void Count(int& depth, bool closing) {
        // Counters instead of flags: in "{b}{b}x{/b}y{/b}", y is still bold.
        if (closing) {
            if (depth > 0)
                --depth;
        } else {
            ++depth;
        }
    }

    SMarkupText& m_out;
    SState m_st;
};

}  // namespace

SMarkupText ParseMarkup(std::string_view text) {
    SMarkupText out;
    CParser parser(out);
    std::size_t i = 0, textStart = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            // The search for '}' starts after this brace. In "{x{b}y", the body "x{b" is not ours,
            // scanning moves on one character, and the later "{b}" is still found as a tag.
            auto end = text.find('}', i + 1);
            if (end != std::string_view::npos) {
                auto body = text.substr(i + 1, end - i - 1);
                // Text before the brace is flushed first, so it keeps the formatting that was in
                // effect before the tag.
                parser.Text(text.substr(textStart, i - textStart));
                if (parser.Tag(body)) {
                    i = end + 1;
                    textStart = i;
                    continue;
                }
                // Not ours: the brace is ordinary text.
                textStart = i;
            }
        }
        ++i;
    }
    // Flushes whatever follows the last tag, including an unclosed '{'.
    parser.Text(text.substr(textStart));
    // A paragraph's closing line break at the very end adds nothing visible.
    if (!out.runs.empty() && out.runs.back().text.ends_with('\n') && text.ends_with("{/p}")) {
        out.runs.back().text.pop_back();
        if (out.runs.back().text.empty())
            out.runs.pop_back();
    }
    return out;
}

}  // namespace uikit
