/*
 * Single-line text editing built on the label: the caret and the anchor are byte offsets into the
 * UTF-8 text, and they are snapped to the cursor positions a fresh CTextLayout reports. All
 * typing, Backspace, Delete, cut and paste go through ReplaceSel, which filters and limits the
 * input, moves the caret and sends the text-changed notification. Each caret move calls
 * ScrollToCaret to keep the caret in view through m_nScrollX, which DoEvent's hit tests and
 * PaintText's drawing both use. An input method's composition is kept apart in m_sPreedit and only
 * joins the text when TextInput commits it.
 */
#include "uikit/Edit.h"

#include <algorithm>

#include "uikit/Window.h"

namespace uikit {

// Starts as one left-aligned, vertically centred line with 4 pixels of padding left and right and
// 2 above and below.
CEditUI::CEditUI() {
    m_uTextStyle = TEXT_LEFT | TEXT_VCENTER | TEXT_SINGLELINE;
    m_rcTextPadding = {4, 2, 4, 2};
}

std::string CEditUI::GetClass() const {
    return "EditUI";
}

// Answers to "Edit" in any case and leaves every other name to the label.
void* CEditUI::GetInterface(const std::string& name) {
    if (EqualsNoCase(name, "Edit"))
        return this;
    return CLabelUI::GetInterface(name);
}

void CEditUI::SetAttribute(const std::string& name, const std::string& value) {
    const std::string key = ToLower(name);
    // The edit's own keys are read here, but every key, these ones included, still goes on to the
    // label below.
    if (key == "readonly")
        m_bReadOnly = ParseBool(value);
    else if (key == "password")
        m_bPassword = ParseBool(value);
    else if (key == "maxchar")
        m_nMaxChar = ParseInt(value, 255);
    else if (key == "nativebkcolor")
        ParseColor(value, m_dwNativeBkColor);
    else if (key == "selectcolor")
        ParseColor(value, m_dwSelectColor);
    else if (key == "focusedimage")
        m_sFocusedImage = value;
    // The label handles the rest, including the text. After a text attribute, caret and anchor
    // both move to the end, with nothing selected.
    CLabelUI::SetAttribute(name, value);
    if (key == "text")
        m_nCaret = m_nAnchor = m_sText.size();
}

void CEditUI::SetText(const std::string& text) {
    // The same text again (a model echoing an edit back) keeps the caret and the selection.
    if (text == m_sText)
        return;
    CLabelUI::SetText(text);
    // New text puts the caret at its end with nothing selected, and the scroll goes back to the
    // start before ScrollToCaret brings the caret into view.
    m_nCaret = m_nAnchor = m_sText.size();
    m_nScrollX = 0;
    ScrollToCaret();
}

STextParams CEditUI::EditTextParams() const {
    // Markup is off, so tags in the text show as typed. The layout gets the password flag, and the
    // style is fixed to one left-aligned, centred line whatever m_uTextStyle holds.
    STextParams p = MakeTextParams(m_sText, -1);
    p.markup = false;
    p.password = m_bPassword;
    p.style = TEXT_LEFT | TEXT_VCENTER | TEXT_SINGLELINE;
    return p;
}

// Lays the text out and takes the last cursor position not past index, or 0 if there is none. With
// "é" (2 bytes) the positions are 0 and 2, so Snap(1) gives 0 and the caret never lands inside a
// character.
std::size_t CEditUI::Snap(std::size_t index) const {
    CTextLayout layout(m_pManager, EditTextParams());
    auto positions = layout.CursorPositions();
    std::size_t best = 0;
    for (auto p : positions)
        if (p <= index)
            best = p;
    return best;
}

// Steps one cursor position. Backwards it takes the last position strictly before from, or 0.
// Forwards it takes the first position strictly after from, or the text's length, so at either end
// the caret stays put.
std::size_t CEditUI::MoveCaret(std::size_t from, int direction) const {
    CTextLayout layout(m_pManager, EditTextParams());
    auto positions = layout.CursorPositions();
    if (direction < 0) {
        std::size_t best = 0;
        for (auto p : positions)
            if (p < from)
                best = p;
        return best;
    }
    for (auto p : positions)
        if (p > from)
            return p;
    return m_sText.size();
}

void CEditUI::SetSel(std::size_t start, std::size_t end) {
    // Both ends are clamped to the text and then snapped. The anchor takes start and the caret
    // takes end, so the caret sits at end even when end is below start.
    m_nAnchor = Snap(std::min(start, m_sText.size()));
    m_nCaret = Snap(std::min(end, m_sText.size()));
    ScrollToCaret();
    Invalidate();
}

// Takes caret as given, without snapping; the callers here pass snapped positions, 0 or the
// length. Without extend the anchor follows and the selection collapses.
void CEditUI::MoveTo(std::size_t caret, bool extend) {
    m_nCaret = caret;
    if (!extend)
        m_nAnchor = caret;
    ScrollToCaret();
    Invalidate();
}

void CEditUI::ReplaceSel(const std::string& text) {
    if (m_bReadOnly)
        return;
    // Keeps bytes from 0x20 up, so tabs, line breaks and other control bytes are dropped. Every
    // byte of a multi-byte UTF-8 character has its top bit set and stays.
    std::string insert;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 || (c & 0x80))
            insert.push_back(c);  // one line, no controls
    std::size_t start = GetSelStart(), end = GetSelEnd();
    // The new text is built around the selection, so with an empty selection this just inserts at
    // the caret.
    std::string next = m_sText.substr(0, start) + insert + m_sText.substr(end);
    // A maxchar of 0 or less sets no limit. With maxchar 5, text "abc" and "defg" typed at the
    // end, the loop drops "g" and then "f" and keeps "de". It also stops once insert is empty.
    if (m_nMaxChar > 0) {
        // Too long: drop whole characters from the end of what was typed.
        while (Utf8Length(next) > static_cast<std::size_t>(m_nMaxChar) && !insert.empty()) {
            insert.erase(Utf8Prev(insert, insert.size()));
            next = m_sText.substr(0, start) + insert + m_sText.substr(end);
        }
    }
    // When nothing changed, for example Backspace at the very start, there is no redraw and no
    // notification.
    if (next == m_sText)
        return;
    m_sText = next;
    // The caret lands just after the inserted text, with nothing selected.
    m_nCaret = m_nAnchor = start + insert.size();
    ScrollToCaret();
    Invalidate();
    if (m_pManager)
        m_pManager->SendNotify(this, kNotifyTextChanged);
}

void CEditUI::Copy() {
    // Password text never reaches the clipboard, and an empty selection leaves the clipboard as it
    // was.
    if (m_bPassword || GetSelStart() == GetSelEnd() || !m_pManager || !m_pManager->GetContext())
        return;
    m_pManager->GetContext()->GetBackend().SetClipboardText(GetSelText());
}

void CEditUI::Cut() {
    // Checked here as well: Copy refuses a password, but ReplaceSel would still delete the
    // selection.
    if (m_bReadOnly || m_bPassword)
        return;
    Copy();
    ReplaceSel("");
}

void CEditUI::Paste() {
    if (m_bReadOnly || !m_pManager || !m_pManager->GetContext())
        return;
    std::string text = m_pManager->GetContext()->GetBackend().GetClipboardText();
    // A pasted line break ends the line: only the first line goes in.
    auto end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    // An empty clipboard, or one that starts with a line break, inserts nothing.
    if (!text.empty())
        ReplaceSel(text);
}

void CEditUI::ScrollToCaret() {
    SRect area = TextArea();
    // An area with no width, as before layout, leaves the scroll as it is.
    if (area.Width() <= 0)
        return;
    CTextLayout layout(m_pManager, EditTextParams());
    // The layout is measured from 0,0, so x is the caret's offset from the start of the text.
    SRect origin{0, 0, area.Width(), area.Height()};
    int x = layout.CaretRect(origin, m_nCaret).left;
    // Keeps x between m_nScrollX and m_nScrollX + width - 1. With width 100, the caret at 150 and
    // scroll 0, the scroll becomes 51 and the caret sits on the last visible column.
    if (x - m_nScrollX > area.Width() - 1)
        m_nScrollX = x - area.Width() + 1;
    if (x - m_nScrollX < 0)
        m_nScrollX = x;
    int textWidth = layout.Size().cx;
    // The scroll never drops below 0 or goes past the point where the text's end plus a one-pixel
    // caret fits. Text narrower than the area always scrolls back to 0.
    m_nScrollX = std::clamp(m_nScrollX, 0, std::max(0, textWidth - area.Width() + 1));
}

void CEditUI::DoEvent(SEventUI& event) {
    SRect area = TextArea();
    // The text rect is shifted left by the scroll and widened by the same amount, the same way
    // PaintText lays it out, so hit tests match what is drawn.
    SRect textRect = area.Offset(-m_nScrollX, 0);
    textRect.right += m_nScrollX;
    switch (event.Type) {
        case EEventType::ButtonDown: {
            CTextLayout layout(m_pManager, EditTextParams());
            // Hit-tests on the text's middle row, so a click above or below the glyphs still finds
            // a column. A shift-click extends from the anchor, and the press starts a drag.
            SPoint pt{event.ptMouse.x, textRect.top + textRect.Height() / 2};
            std::size_t index = Snap(layout.IndexAt(textRect, pt));
            MoveTo(index, (event.wKeyState & MOD_SHIFT) != 0);
            m_bSelecting = true;
            return;
        }
        case EEventType::MouseMove:
            // While the button is held, each move drags the caret and keeps the anchor.
            if (m_bSelecting) {
                CTextLayout layout(m_pManager, EditTextParams());
                SPoint pt{event.ptMouse.x, textRect.top + textRect.Height() / 2};
                MoveTo(Snap(layout.IndexAt(textRect, pt)), true);
            }
            return;
        case EEventType::ButtonUp:
            m_bSelecting = false;
            return;
        case EEventType::SetFocus:
        case EEventType::KillFocus:
            // Gaining or losing focus ends a drag and drops any unfinished composition.
            m_bSelecting = false;
            m_sPreedit.clear();
            Invalidate();
            return;
        case EEventType::TextInput:
            // Committed input replaces the composition and goes through ReplaceSel, just like
            // typing.
            m_sPreedit.clear();
            ReplaceSel(event.text);
            return;
        case EEventType::Preedit:
            // A read-only edit shows no composition. wParam gives the cursor inside the
            // composition, clamped to its length in bytes.
            m_sPreedit = m_bReadOnly ? std::string() : event.text;
            m_nPreeditCursor = std::min<std::size_t>(event.wParam, m_sPreedit.size());
            Invalidate();
            return;
        case EEventType::KeyDown: {
            bool shift = (event.wKeyState & MOD_SHIFT) != 0;
            bool ctrl = (event.wKeyState & MOD_CONTROL) != 0;
            switch (event.chKey) {
                case KEY_LEFT:
                    // Without shift, an existing selection collapses to its edge instead of the
                    // caret moving. With shift, the caret steps and the anchor stays.
                    if (!shift && GetSelStart() != GetSelEnd())
                        MoveTo(GetSelStart(), false);
                    else
                        MoveTo(MoveCaret(m_nCaret, -1), shift);
                    return;
                case KEY_RIGHT:
                    if (!shift && GetSelStart() != GetSelEnd())
                        MoveTo(GetSelEnd(), false);
                    else
                        MoveTo(MoveCaret(m_nCaret, +1), shift);
                    return;
                case KEY_HOME:
                    MoveTo(0, shift);
                    return;
                case KEY_END:
                    MoveTo(m_sText.size(), shift);
                    return;
                case KEY_BACK:
                    // With nothing selected, the anchor moves one position back so ReplaceSel
                    // removes one character; at the start nothing is removed.
                    if (GetSelStart() == GetSelEnd())
                        m_nAnchor = MoveCaret(m_nCaret, -1);
                    ReplaceSel("");
                    return;
                case KEY_DELETE:
                    if (GetSelStart() == GetSelEnd())
                        m_nAnchor = MoveCaret(m_nCaret, +1);
                    ReplaceSel("");
                    return;
                case KEY_RETURN:
                    if (m_pManager)
                        m_pManager->SendNotify(this, kNotifyReturn);
                    return;
                case 'A':
                    if (ctrl) {
                        SetSelAll();
                        return;
                    }
                    break;
                case 'C':
                    if (ctrl) {
                        Copy();
                        return;
                    }
                    break;
                case 'X':
                    if (ctrl) {
                        Cut();
                        return;
                    }
                    break;
                case 'V':
                    if (ctrl) {
                        Paste();
                        return;
                    }
                    break;
                default:
                    break;
            }
            // Keys handled above return here. Anything else, letters without Ctrl included, goes
            // on to the label's handler.
            break;
        }
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

void CEditUI::PaintText(CRenderContext& ctx) {
    SRect area = TextArea();
    if (area.IsEmpty())
        return;
    // A zero colour means no background of the edit's own.
    if (m_dwNativeBkColor)
        ctx.FillRect(area, m_dwNativeBkColor);
    ctx.Save();
    // Clipping keeps text that is scrolled out of view from drawing over the padding.
    ctx.ClipRect(area);
    STextParams params = EditTextParams();
    SRect textRect = area.Offset(-m_nScrollX, 0);
    textRect.right += m_nScrollX;
    bool focused = IsFocused();
    if (focused && !m_sPreedit.empty() && !m_bPassword) {
        // The composition shows at the caret, underlined, with its own cursor.
        std::size_t at = m_nCaret;
        // The splice only changes what is drawn; m_sText stays untouched until TextInput commits
        // the composition.
        params.text = m_sText.substr(0, at) + m_sPreedit + m_sText.substr(at);
        CTextLayout composed(m_pManager, params);
        composed.Draw(ctx, textRect, m_sName);
        SRect a = composed.CaretRect(textRect, at);
        SRect b = composed.CaretRect(textRect, at + m_sPreedit.size());
        // The underline is one pixel high, along the bottom of the line, from the caret to the end
        // of the composition.
        ctx.FillRect({a.left, a.bottom - 1, b.left, a.bottom}, params.color);
        SRect caret = composed.CaretRect(textRect, at + m_nPreeditCursor);
        ctx.FillRect({caret.left, caret.top, caret.left + 1, caret.bottom}, params.color);
        // This path draws neither the selection highlight nor the normal caret.
        ctx.Restore();
        return;
    }
    CTextLayout layout(m_pManager, params);
    if (focused && GetSelStart() != GetSelEnd()) {
        SRect a = layout.CaretRect(textRect, GetSelStart());
        SRect b = layout.CaretRect(textRect, GetSelEnd());
        SRect sel{std::min(a.left, b.left), a.top, std::max(a.left, b.left), a.bottom};
        // The select colour's alpha is replaced by 0x80, so 0xFF3399FF becomes 0x803399FF. The box
        // spans the two ends' x positions at the height of the start's caret.
        ctx.FillRect(sel, (m_dwSelectColor & 0x00FFFFFF) | 0x80000000);
    }
    if (!m_sText.empty())
        layout.Draw(ctx, textRect, m_sName);
    // The caret is a one-pixel bar in the text colour, drawn only when the edit is focused and
    // editable.
    if (focused && !m_bReadOnly) {
        SRect caret = layout.CaretRect(textRect, m_nCaret);
        ctx.FillRect({caret.left, caret.top, caret.left + 1, caret.bottom}, params.color);
    }
    ctx.Restore();
}

void CEditUI::PaintBorder(CRenderContext& ctx) {
    // The focused image is drawn before the label's border, so the border goes on top of it.
    if (IsFocused() && !m_sFocusedImage.empty())
        DrawImage(ctx, m_sFocusedImage);
    CLabelUI::PaintBorder(ctx);
}

}  // namespace uikit
