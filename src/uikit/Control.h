#pragma once
// The base of every control: identity, texts, state, geometry, look, attributes, painting hooks
// and events. Controls live in a tree owned by their containers; a tree belongs to one window
// (its manager) or to none (a detached tree, as the language files are built).

#include <functional>
#include <map>
#include <string>

#include "uikit/Accessible.h"
#include "uikit/RenderContext.h"
#include "uikit/TextLayout.h"
#include "uikit/UiEvents.h"
#include "uikit/UiTypes.h"

namespace uikit {

class CWindowUI;

class CControlUI {
  public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    // Class text ("ControlUI") and interface lookup by name ("Control" gives this control).
    virtual std::string GetClass() const;
    virtual void* GetInterface(const std::string& name);

    // Identity and texts.
    const std::string& GetName() const { return m_sName; }
    void SetName(const std::string& name) { m_sName = name; }
    virtual std::string GetText() const { return m_sText; }
    virtual void SetText(const std::string& text);
    const std::string& GetToolTip() const { return m_sToolTip; }
    void SetToolTip(const std::string& tip) { m_sToolTip = tip; }
    const std::string& GetUserData() const { return m_sUserData; }
    void SetUserData(const std::string& data) { m_sUserData = data; }
    std::uintptr_t GetTag() const { return m_tag; }
    void SetTag(std::uintptr_t tag) { m_tag = tag; }

    // State.
    bool IsVisible() const { return m_bVisible; }
    virtual void SetVisible(bool bVisible = true);
    // Visible and every ancestor visible (and selected where the ancestor is a tab layout).
    bool IsShown() const;
    bool IsEnabled() const { return m_bEnabled; }
    // Enabled and every ancestor enabled: only such controls take input.
    bool IsEnabledInTree() const;
    virtual void SetEnabled(bool bEnabled = true);
    bool IsFocused() const;
    void SetFocus();
    bool IsMouseEnabled() const { return m_bMouseEnabled; }
    void SetMouseEnabled(bool b) { m_bMouseEnabled = b; }
    bool IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
    virtual bool WantsFocus() const { return false; }
    // Tab stops inside this control (a text with links has one per link) and the focused one.
    virtual int GetFocusStops() const { return 1; }
    virtual int GetFocusStop() const { return 0; }
    virtual void SetFocusStop(int) {}

    // Geometry.
    const SRect& GetPos() const { return m_rcItem; }
    virtual void SetPos(const SRect& rc);
    // A right-to-left window mirrors every control across its width once it is laid out.
    void MirrorPos(int width) {
        m_rcItem = {width - m_rcItem.right, m_rcItem.top, width - m_rcItem.left, m_rcItem.bottom};
    }
    bool IsFloat() const { return m_bFloat; }
    void SetFloat(bool b);
    const SRect& GetFloatPos() const { return m_rcFloat; }  // pos attribute, relative to the parent
    void SetFloatPos(const SRect& rc);
    const SRect& GetPadding() const { return m_rcPadding; }  // outer margins
    void SetPadding(const SRect& rc);
    int GetFixedWidth() const { return m_cxFixed; }
    void SetFixedWidth(int cx);
    int GetFixedHeight() const { return m_cyFixed; }
    void SetFixedHeight(int cy);
    int GetMinWidth() const { return m_cxMin; }
    void SetMinWidth(int cx);
    int GetMaxWidth() const { return m_cxMax; }
    void SetMaxWidth(int cx);
    int GetMinHeight() const { return m_cyMin; }
    void SetMinHeight(int cy);
    int GetMaxHeight() const { return m_cyMax; }
    void SetMaxHeight(int cy);
    // The size this control asks for inside available space; 0 in a dimension means "share the rest".
    virtual SSize EstimateSize(SSize available);

    // Look.
    ARGB GetBkColor() const { return m_dwBkColor; }
    void SetBkColor(ARGB c);
    SSize GetColorRound() const { return m_szColorRound; }
    void SetColorRound(SSize r);
    const std::string& GetBkImage() const { return m_sBkImage; }
    void SetBkImage(const std::string& image);
    const SRect& GetBorderSize() const { return m_rcBorderSize; }
    void SetBorderSize(int size) { SetBorderSize(SRect{size, size, size, size}); }
    void SetBorderSize(const SRect& rc);
    ARGB GetBorderColor() const { return m_dwBorderColor; }
    void SetBorderColor(ARGB c);
    SSize GetBorderRound() const { return m_szBorderRound; }
    void SetBorderRound(SSize r);
    bool IsNoClip() const { return m_bNoClip; }
    int GetFont() const { return m_iFont; }
    void SetFont(int id);
    ARGB GetTextColor() const { return m_dwTextColor; }
    void SetTextColor(ARGB c);
    ARGB GetDisabledTextColor() const { return m_dwDisabledTextColor; }
    void SetDisabledTextColor(ARGB c);
    unsigned GetTextStyle() const { return m_uTextStyle; }
    void SetTextStyle(unsigned style);
    const SRect& GetTextPadding() const { return m_rcTextPadding; }
    void SetTextPadding(const SRect& rc);
    bool IsShowHtml() const { return m_bShowHtml; }
    void SetShowHtml(bool b);
    bool IsAutoCalcHeight() const { return m_bAutoCalcHeight; }

    // Attributes: everything the layout files set goes through here; the raw value is kept and
    // can be read back, so a control carries attributes the kit does not know.
    virtual void SetAttribute(const std::string& name, const std::string& value);
    std::string GetAttribute(const std::string& name) const;
    void ApplyAttributeList(const std::string& list);

    // Tree.
    CControlUI* GetParent() const { return m_pParent; }
    CWindowUI* GetManager() const { return m_pManager; }
    virtual void SetManager(CWindowUI* pManager, CControlUI* pParent, bool bInit = true);
    // This control or a descendant with that name (exact comparison).
    virtual CControlUI* FindSubControl(const std::string& name);
    // Topmost shown, mouse-enabled control at pt (window coordinates), or null.
    virtual CControlUI* FindControlAt(SPoint pt);
    virtual void ForEachControl(const std::function<void(CControlUI*)>& visit);

    // Painting.
    virtual bool DoPaint(CRenderContext& ctx, const SRect& rcPaint, CControlUI* pStopControl);
    virtual void PaintBkColor(CRenderContext& ctx);
    virtual void PaintBkImage(CRenderContext& ctx);
    virtual void PaintStatusImage(CRenderContext& ctx);
    virtual void PaintForeImage(CRenderContext& ctx);
    virtual void PaintText(CRenderContext& ctx);
    virtual void PaintBorder(CRenderContext& ctx);
    bool DrawImage(CRenderContext& ctx, const std::string& image, const std::string& modify = {});
    // Text colour in the current state (disabled colour from the control, else the window).
    ARGB GetEffectiveTextColor() const;
    STextParams MakeTextParams(const std::string& text, int width) const;

    // Events and activation.
    virtual void DoEvent(SEventUI& event);
    virtual bool Activate();
    // Whether a press at pt belongs to this control (false lets a caption band drag the window).
    virtual bool IsInteractiveAt(SPoint pt) const;
    void Invalidate();
    void NeedUpdate();  // this control's size may have changed: lay out again
    void NeedParentUpdate();

    // Timers of this control (delivered to DoEvent as Timer events; the base sends "timer").
    bool SetTimer(UINT id, UINT elapseMs);
    bool KillTimer(UINT id);

    // Tells the window's accessibility layer what changed about this control.
    void NotifyAccessible(EAccEvent event);

    // Called once the control is attached to a window.
    virtual void DoInit() {}

  protected:
    // The text padding with its sides swapped in a right-to-left window.
    SRect DirectionalTextPadding() const;

    std::string m_sName, m_sText, m_sToolTip, m_sUserData;
    std::uintptr_t m_tag = 0;
    CWindowUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    bool m_bVisible = true, m_bEnabled = true, m_bMouseEnabled = true, m_bKeyboardEnabled = true;
    bool m_bFloat = false, m_bNoClip = false, m_bShowHtml = false, m_bAutoCalcHeight = false;
    SRect m_rcItem, m_rcFloat, m_rcPadding, m_rcTextPadding, m_rcBorderSize;
    int m_cxFixed = 0, m_cyFixed = 0, m_cxMin = 0, m_cyMin = 0, m_cxMax = 9999, m_cyMax = 9999;
    ARGB m_dwBkColor = 0, m_dwBorderColor = 0, m_dwFocusBorderColor = 0, m_dwTextColor = 0,
         m_dwDisabledTextColor = 0;
    SSize m_szColorRound, m_szBorderRound;
    std::string m_sBkImage;
    int m_iFont = -1;
    unsigned m_uTextStyle = TEXT_LEFT | TEXT_VCENTER | TEXT_SINGLELINE;
    std::map<std::string, std::string> m_attributes;  // lower-case name -> raw value
};

}  // namespace uikit
