#pragma once
// Single-line edit box: text, caret, selection, typing, focus. Changes send "textchanged",
// Enter sends "return".

#include "uikit/Label.h"

namespace uikit {

class CEditUI : public CLabelUI {
  public:
    CEditUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void SetText(const std::string& text) override;
    bool WantsFocus() const override { return true; }
    bool IsInteractiveAt(SPoint) const override { return true; }
    void DoEvent(SEventUI& event) override;
    void PaintText(CRenderContext& ctx) override;
    void PaintBorder(CRenderContext& ctx) override;

    bool IsReadOnly() const { return m_bReadOnly; }
    void SetReadOnly(bool b) { m_bReadOnly = b; }
    bool IsPasswordMode() const { return m_bPassword; }
    void SetPasswordMode(bool b) { m_bPassword = b, Invalidate(); }
    int GetMaxChar() const { return m_nMaxChar; }
    void SetMaxChar(int n) { m_nMaxChar = n; }
    // Caret and selection as byte offsets into the UTF-8 text; the selection runs between the
    // anchor and the caret.
    std::size_t GetCaret() const { return m_nCaret; }
    std::size_t GetSelStart() const { return std::min(m_nCaret, m_nAnchor); }
    std::size_t GetSelEnd() const { return std::max(m_nCaret, m_nAnchor); }
    std::string GetSelText() const { return m_sText.substr(GetSelStart(), GetSelEnd() - GetSelStart()); }
    void SetSel(std::size_t start, std::size_t end);
    void SetSelAll() { SetSel(0, m_sText.size()); }
    // Replaces the selection with text (as typing does), honouring maxchar and read-only.
    void ReplaceSel(const std::string& text);
    // The clipboard: copy and cut leave a password alone.
    void Copy();
    void Cut();
    void Paste();
    // What an input method is composing at the caret (shown, not yet part of the text).
    const std::string& GetPreedit() const { return m_sPreedit; }

  protected:
    STextParams EditTextParams() const;
    std::size_t Snap(std::size_t index) const;  // nearest caret position at or before index
    std::size_t MoveCaret(std::size_t from, int direction) const;
    void MoveTo(std::size_t caret, bool extend);
    void ScrollToCaret();
    SRect TextArea() const { return m_rcItem.Deflate(m_rcTextPadding); }

    std::size_t m_nCaret = 0, m_nAnchor = 0;
    int m_nScrollX = 0;  // pixels of text scrolled out on the left
    bool m_bReadOnly = false, m_bPassword = false, m_bSelecting = false;
    int m_nMaxChar = 255;
    ARGB m_dwNativeBkColor = 0;
    ARGB m_dwSelectColor = 0xFF3399FF;
    std::string m_sFocusedImage;
    std::string m_sPreedit;
    std::size_t m_nPreeditCursor = 0;
};

}  // namespace uikit
