#pragma once
// The window base class. A window class derives from it and overrides the hooks (class name,
// skin file, InitWindow, Notify, HandleMessage, HandleCustomMessage, OnClose, OnFinalMessage,
// CreateControl); the kit builds the layout, lays it out, routes input to controls, sends
// notifications, runs timers and modal loops, and renders the window with Cairo and Pango.
// Everything here runs on the UI thread, except PostMessage and GetHWND.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/Accessible.h"
#include "uikit/Backend.h"
#include "uikit/Control.h"
#include "uikit/Font.h"
#include "uikit/Image.h"
#include "uikit/RenderContext.h"
#include "uikit/UiContext.h"
#include "uikit/UiEvents.h"

namespace uikit {

class CComboUI;

class CWindowUI {
  public:
    CWindowUI();
    virtual ~CWindowUI();
    CWindowUI(const CWindowUI&) = delete;
    CWindowUI& operator=(const CWindowUI&) = delete;

    // --- Hooks ---
    virtual std::string GetWindowClassName() const { return "UIWindow"; }
    virtual std::string GetSkinFolder() { return {}; }
    virtual std::string GetSkinFile() { return {}; }
    // A layout given as text; used instead of the skin file when not empty.
    virtual std::string GetSkinXml() { return {}; }
    // After the layout is built and attached.
    virtual void InitWindow() {}
    // Every notification; the default hands it to the message map (DispatchNotify).
    virtual void Notify(SNotifyUI& msg);
    // Every message (posted, sent, WM_TIMER of window timers, WM_CLOSE, WM_DESTROY). The default
    // handles WM_CLOSE (OnClose, then destruction unless handled) and WM_SYSCOMMAND, and hands
    // the rest to HandleCustomMessage.
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    // The close request (wParam = the result it carries). Leave bHandled false to let the window
    // be destroyed; set it to refuse the close.
    virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    // Last call after destruction; a window that owns itself may delete itself here.
    virtual void OnFinalMessage() {}
    // Custom control classes by name for this window's layouts (null: not ours).
    virtual CControlUI* CreateControl(const std::string& className);
    // Every key before the focused control sees it; true when the window used it up.
    virtual bool TranslateAccelerator(UINT key, UINT modifiers);

    // --- Message map ---
    // Calls handler for notifications of that type ("click", ...), optionally only from the
    // control of that name. Handlers run in the order they were added.
    void AddNotifyHandler(const std::string& type, std::function<void(SNotifyUI&)> handler,
                          const std::string& senderName = {});
    // The kit's dispatcher: runs the matching handlers; false when none matched.
    bool DispatchNotify(SNotifyUI& msg);
    void SendNotify(CControlUI* pSender, const std::string& type, WPARAM wParam = 0, LPARAM lParam = 0);

    // --- Life ---
    // Builds the layout and the native window (hidden) and runs InitWindow. rc gives the screen
    // position and a size that the layout's own size replaces. False when the layout is missing
    // or broken.
    bool Create(CUiContext& context, WindowHandle hOwner, const std::string& title, const SRect& rc = {});
    WindowHandle GetHWND() const { return m_hWnd.load(); }
    CUiContext* GetContext() const { return m_pContext.load(); }
    WindowHandle GetOwner() const { return m_hOwner; }
    // Close request carrying nRet (posted; the modal loop returns the first one it sees).
    void Close(UINT nRet = IDOK);
    // Destroys the window at once, without asking OnClose.
    void DestroyWindow(UINT nRet = 0);
    // Shows the window, disables its owner and runs a nested loop until the window is closed;
    // answers the close result (0 when a quit message ended the loop first).
    UINT ShowModal();
    bool IsModal() const { return m_pModal != nullptr; }
    // The context is being destroyed before this window: forget it.
    void OnContextGone();

    // Any thread: posts to this window (false once it is destroyed).
    bool PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0) const;
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Window timers: WM_TIMER with wParam = id to HandleMessage.
    bool SetTimer(UINT id, UINT elapseMs);
    bool KillTimer(UINT id);
    bool HasTimer(UINT id) const;
    // Control timers, delivered to the control's DoEvent.
    bool SetTimer(CControlUI* pControl, UINT id, UINT elapseMs);
    bool KillTimer(CControlUI* pControl, UINT id);

    // --- Placement and state ---
    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    bool IsWindowVisible() const { return m_bVisible; }
    void Minimize();
    void Restore();
    bool IsMinimized() const { return m_bMinimized; }
    // Centres over the owner's area when there is an owner, else over the screen.
    void CenterWindow();
    void ResizeClient(int cx, int cy);
    void MoveWindow(int x, int y);
    // Screen position (left, top) and client size (right - left, bottom - top).
    SRect GetWindowRect() const { return m_rcWindow; }
    SSize GetClientSize() const { return {m_rcWindow.Width(), m_rcWindow.Height()}; }
    void EnableWindow(bool bEnable);
    // False while disabled or while a modal window it owns is running: input is refused then.
    bool IsWindowEnabled() const { return m_bEnabled && m_nModalChildren == 0; }
    const std::string& GetWindowText() const { return m_sTitle; }
    void SetWindowText(const std::string& title);
    void SetIcon(const std::string& imageName);

    // --- Controls ---
    CControlUI* GetRoot() const { return m_pRoot.get(); }
    void AttachRoot(std::unique_ptr<CControlUI> pRoot);
    CControlUI* FindControl(const std::string& name) const;
    template <class T>
    T* FindControlAs(const std::string& name) const {
        return dynamic_cast<T*>(FindControl(name));
    }
    CControlUI* FindControlAt(SPoint pt) const;
    CControlUI* GetFocus() const { return m_pFocus; }
    void SetFocus(CControlUI* pControl);
    CControlUI* GetHot() const { return m_pHot; }
    CComboUI* GetDropDown() const { return m_pDropDown; }
    void SetDropDown(CComboUI* pCombo);
    // A control leaves the window (destroyed or removed): forget every reference to it.
    void ReapControl(CControlUI* pControl);
    // A control (or a tab page) was hidden or disabled: no hot, pushed or focused part may remain.
    void OnControlHidden(CControlUI* pControl);

    // --- Keyboard ---
    // What Tab visits: focusable controls that are shown, enabled and at least partly inside the
    // client area, in reading order (rows top to bottom; in a row left to right, or right to left
    // in a mirrored window).
    std::vector<CControlUI*> GetFocusOrder();
    // The page's main button: the first control in focus order marked default="true".
    CControlUI* GetMainButton();
    // Moves the focus to the main button (none when the page has none) unless the focus already
    // sits on a control Tab can reach.
    void FocusMainButton();
    // The focus mark shows once a key was pressed, until the next mouse press.
    bool IsFocusMarkShown() const { return m_bKeyboardUsed; }
    // Where the focus mark of the focused control is drawn (empty: none now).
    std::vector<SRect> GetFocusMarkRects();
    // The pointer's shape over the window now.
    ECursor GetCursor() const { return m_eCursor; }
    // Tells the screen's accessibility layer what changed.
    void AccessibleEvent(CControlUI* pControl, EAccEvent event);
    // Mirrored windows lay rows out from the right and read right to left: every control's place
    // mirrors across the window, images placed inside a control (dest) and text paddings too,
    // progress bars fill from the right. Images themselves are not flipped.
    bool IsRightToLeft() const { return m_bRightToLeft; }
    void SetRightToLeft(bool bRightToLeft);

    // --- Window attributes (the layout's Window element) ---
    void SetAttribute(const std::string& name, const std::string& value);
    std::string GetAttribute(const std::string& name) const;
    SSize GetInitSize() const { return m_szInit; }
    SSize GetMinInfo() const { return m_szMin; }
    SSize GetMaxInfo() const { return m_szMax; }
    const SRect& GetCaptionRect() const { return m_rcCaption; }
    void SetCaptionRect(const SRect& rc) { m_rcCaption = rc; }
    SSize GetRoundCorner() const { return m_szRoundCorner; }
    bool IsShadowShown() const { return m_bShowShadow; }
    int GetShadowSize() const { return m_nShadowSize; }
    ARGB GetShadowColor() const { return m_dwShadowColor; }
    bool IsTransparent() const { return m_bTransparent; }
    ARGB GetDefaultFontColor() const { return m_dwDefaultFontColor; }
    void SetDefaultFontColor(ARGB c) { m_dwDefaultFontColor = c, Invalidate({}); }
    ARGB GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
    // For this window only; other windows keep theirs.
    void SetDefaultDisabledColor(ARGB c) { m_dwDefaultDisabledColor = c, Invalidate({}); }
    ARGB GetDefaultLinkFontColor() const { return m_dwLinkFontColor; }
    void SetDefaultLinkFontColor(ARGB c) { m_dwLinkFontColor = c; }
    ARGB GetDefaultLinkHoverFontColor() const { return m_dwLinkHoverFontColor; }
    void SetDefaultLinkHoverFontColor(ARGB c) { m_dwLinkHoverFontColor = c; }

    // Fonts: the window's list, then the shared one. id -1 is the default font.
    void AddFont(const SFontInfo& font, bool bDefault = false);
    const SFontInfo* GetFont(int id) const;
    // Id of the first font with exactly these properties (window first, then shared); -1 if none.
    int FindFont(const std::string& face, int size, bool bold, bool underline, bool italic) const;
    void SetDefaultAttributes(const std::string& className, const std::string& attributes);
    std::string GetDefaultAttributes(const std::string& className) const;
    // Images of the skin (or absolute paths of picture files); null when it cannot be loaded.
    std::shared_ptr<CImage> GetImage(const std::string& name) const;
    bool CanLoadImage(const std::string& name) const;  // from the header, without decoding

    // --- Layout and painting ---
    void NeedUpdate();
    void UpdateLayout();
    void Invalidate(const SRect& rc);
    // Renders the client area at the scale (logical pixels x scale); background transparent
    // when the layout asks for it. Unknown glyphs are counted (and logged once per text).
    CSurfacePtr Render(double scale = 1.0);
    // The room kept around the client area for the shadow on screen (0: no shadow).
    int GetShadowMargin() const { return m_bShowShadow ? m_nShadowSize : 0; }
    // The client area with its shadow painted around it, GetShadowMargin() wide on every side.
    CSurfacePtr RenderFrame(double scale = 1.0);
    bool RenderToPng(const std::string& path, double scale = 1.0, bool bWithShadow = false);
    ARGB GetBkColor() const { return m_dwBkColor; }
    int GetLastUnknownGlyphs() const { return m_nLastUnknownGlyphs; }
    // Layout, hit-testing and drawing all work in logical pixels; the render scale is applied
    // only when pixels are made, so controls always see 100 here.
    int GetScalePercent() const { return 100; }

    // --- Input: one entry point per kind, in client coordinates ---
    void ProcessMouseMove(SPoint pt, UINT modifiers = 0);
    void ProcessMouseDown(SPoint pt, EMouseButton button = EMouseButton::Left, UINT modifiers = 0);
    void ProcessMouseUp(SPoint pt, EMouseButton button = EMouseButton::Left, UINT modifiers = 0);
    void ProcessMouseLeave();
    void ProcessMouseWheel(SPoint pt, int delta, UINT modifiers = 0);
    void ProcessKeyDown(UINT key, UINT modifiers = 0);
    void ProcessTextInput(const std::string& text);
    // The native window lost the keyboard (another window came to the front).
    void ProcessDeactivate();
    // The window system changed the client size.
    void ProcessResize(int cx, int cy);
    void ProcessMouseDoubleClick(SPoint pt, UINT modifiers = 0);
    // An input method's composition for the focused control (empty: it ended); cursor is a byte
    // offset into text.
    void ProcessPreedit(const std::string& text, int cursor);

    // --- What the window system did to the native window ---
    // Moved it (a drag, the window manager): ptClient is the client area's new screen position.
    void ProcessMoved(SPoint ptClient);
    void ProcessMinimized(bool bMinimized);
    // Asked it to close (its close button, Alt+F4): goes the way of the system menu's close, so
    // OnClose runs and may refuse.
    void ProcessCloseRequest();

  private:
    struct SModalState {
        bool done = false;
        UINT result = 0;
    };
    struct SNotifyHandler {
        std::string type, senderName;
        std::function<void(SNotifyUI&)> handler;
    };

    void DeliverEvent(CControlUI* pControl, EEventType type, SPoint pt, UINT modifiers = 0);
    bool InCaption(SPoint pt) const;
    void FocusNext(bool bBackward);
    bool IsReachable(CControlUI* pControl) const;
    void PaintFocusMark(CRenderContext& ctx);
    // Esc, Return and arrow keys the window handles itself; true when used up.
    bool HandleWindowKey(UINT key, UINT modifiers);

    std::atomic<WindowHandle> m_hWnd{0};
    std::atomic<CUiContext*> m_pContext{nullptr};
    WindowHandle m_hOwner = 0;
    WindowHandle m_hModalOwnerDisabled = 0;  // the owner this modal window disabled
    std::shared_ptr<SModalState> m_pModal;
    std::string m_sTitle, m_sIcon;
    std::unique_ptr<CControlUI> m_pRoot;
    std::vector<SNotifyHandler> m_handlers;

    SRect m_rcWindow;
    bool m_bVisible = false, m_bMinimized = false, m_bEnabled = true;
    int m_nModalChildren = 0;
    bool m_bUpdateNeeded = true;

    // Input state.
    CControlUI* m_pHot = nullptr;
    CControlUI* m_pCapture = nullptr;
    CControlUI* m_pFocus = nullptr;
    CComboUI* m_pDropDown = nullptr;
    bool m_bDragging = false;
    bool m_bKeyboardUsed = false;
    ECursor m_eCursor = ECursor::Arrow;
    void UpdateCursor(CControlUI* pHit, SPoint pt, bool bOverList);
    bool m_bRightToLeft = false;
    SPoint m_ptDragStart, m_ptLastMouse;

    // Window attributes.
    std::map<std::string, std::string> m_attributes;
    SSize m_szInit, m_szMin, m_szMax, m_szRoundCorner;
    SRect m_rcCaption;
    bool m_bShowShadow = false, m_bTransparent = false;
    int m_nShadowSize = 0;
    ARGB m_dwShadowColor = 0x40000000;
    ARGB m_dwBkColor = 0;
    ARGB m_dwDefaultFontColor = 0xFF000000, m_dwDefaultDisabledColor = 0xFFA7A6AA;
    ARGB m_dwLinkFontColor = 0xFF0000FF, m_dwLinkHoverFontColor = 0xFFD3215F;
    std::map<int, SFontInfo> m_fonts;
    int m_nDefaultFont = -1;
    std::map<std::string, std::string> m_defaults;
    int m_nLastUnknownGlyphs = 0;
};

}  // namespace uikit
