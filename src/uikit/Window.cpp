/*
 * Runs one top-level window of the kit. It registers with a CUiContext, builds its control tree
 * from skin text or a skin file, forwards show, move, title, icon and enable changes to the
 * context's backend, and paints the tree into cairo image surfaces. Raw pointers to the hot,
 * capturing, focused and dropped-down controls are shared state; AttachRoot, ReapControl and
 * OnControlHidden clear them before those controls go away. Notifications travel from SendNotify
 * through Notify to handlers matched by type and optional sender name. Create must come first,
 * since most calls do nothing without a context and handle, and DestroyWindow ends in
 * OnFinalMessage, which may delete the object.
 */
#include "uikit/Window.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "log/Logging.h"
#include "uikit/Combo.h"
#include "uikit/Container.h"
#include "uikit/LayoutBuilder.h"

namespace uikit {

CWindowUI::CWindowUI() = default;

// Only a window that is still registered takes this branch. DestroyWindow zeroes m_hWnd, so after
// a normal destroy the destructor goes straight to clearing pointers.
CWindowUI::~CWindowUI() {
    CUiContext* ctx = m_pContext.load();
    WindowHandle h = m_hWnd.load();
    if (ctx && h) {
        // Destroyed as an object while its window still exists: tear the window down quietly.
        ctx->GetBackend().DestroyNativeWindow(*this);
        if (CWindowUI* owner = ctx->GetWindow(m_hModalOwnerDisabled))
            --owner->m_nModalChildren;
        ctx->UnregisterWindow(h);
        m_hWnd = 0;
    }
    m_pDropDown = nullptr;
    m_pHot = m_pCapture = m_pFocus = nullptr;
    // Controls reap themselves through the manager while the tree goes; keep the context away.
    m_pContext = nullptr;
    m_pRoot.reset();
}

// Called when the context goes away before this window. With both fields cleared, every method
// that checks for a context and handle becomes a no-op.
void CWindowUI::OnContextGone() {
    m_hWnd = 0;
    m_pContext = nullptr;
}

// ---------------------------------------------------------------- hooks and notifications

void CWindowUI::Notify(SNotifyUI& msg) {
    // This base version routes every notification to the handlers added with AddNotifyHandler. An
    // override that does not call it bypasses them.
    DispatchNotify(msg);
}

CControlUI* CWindowUI::CreateControl(const std::string&) {
    return nullptr;
}

bool CWindowUI::TranslateAccelerator(UINT, UINT) {
    return false;
}

// WM_CLOSE asks OnClose first. Unless OnClose sets bHandled, the window is destroyed with wParam
// as its result, which is how Close(nRet) reaches ShowModal. System commands are handled here and
// return 0 without reaching HandleCustomMessage; every other message goes there.
LRESULT CWindowUI::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    bool bHandled = false;
    switch (uMsg) {
        case WM_CLOSE: {
            LRESULT result = OnClose(uMsg, wParam, lParam, bHandled);
            if (!bHandled)
                DestroyWindow(static_cast<UINT>(wParam));
            return result;
        }
        case WM_SYSCOMMAND:
            if (wParam == SC_MINIMIZE)
                Minimize();
            else if (wParam == SC_RESTORE)
                Restore();
            else if (wParam == SC_CLOSE)
                Close(0);
            return 0;
        default:
            break;
    }
    return HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

LRESULT CWindowUI::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

LRESULT CWindowUI::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    bHandled = false;
    return 0;
}

void CWindowUI::AddNotifyHandler(const std::string& type, std::function<void(SNotifyUI&)> handler,
                                 const std::string& senderName) {
    m_handlers.push_back({type, senderName, std::move(handler)});
}

// The type is matched case-insensitively. An empty senderName accepts any sender; otherwise the
// sender must exist and carry exactly that name. Handlers run in registration order, and the
// return value says whether at least one ran.
bool CWindowUI::DispatchNotify(SNotifyUI& msg) {
    auto handlers = m_handlers;  // a handler may add handlers
    bool matched = false;
    for (auto& h : handlers) {
        if (!EqualsNoCase(h.type, msg.sType))
            continue;
        if (!h.senderName.empty() && (!msg.pSender || msg.pSender->GetName() != h.senderName))
            continue;
        matched = true;
        h.handler(msg);
    }
    return matched;
}

void CWindowUI::SendNotify(CControlUI* pSender, const std::string& type, WPARAM wParam, LPARAM lParam) {
    SNotifyUI msg;
    msg.sType = type;
    msg.pSender = pSender;
    CUiContext* ctx = m_pContext.load();
    // Without a context the timestamp is 0. The mouse point is the last one the window recorded,
    // not a fresh reading.
    msg.dwTimestamp = ctx ? ctx->NowMs() : 0;
    msg.ptMouse = m_ptLastMouse;
    msg.wParam = wParam;
    msg.lParam = lParam;
    Notify(msg);
}

// ---------------------------------------------------------------- life

bool CWindowUI::Create(CUiContext& context, WindowHandle hOwner, const std::string& title, const SRect& rc) {
    // A second Create on a live window fails without changing anything.
    if (m_hWnd.load())
        return false;
    m_pContext = &context;
    m_hOwner = hOwner;
    m_sTitle = title;
    m_rcWindow = rc;
    // Registration comes before the layout build. A failed build undoes it below, leaving only the
    // owner, title and rectangle fields changed.
    m_hWnd = context.RegisterWindow(this);

    std::string xml = GetSkinXml();
    std::string file = GetSkinFile();
    // Skin text wins over a skin file when both are given. With neither, the window starts with no
    // root and no error.
    if (!xml.empty() || !file.empty()) {
        CLayoutBuilder builder(context.GetResources());
        builder.SetSkinFolder(GetSkinFolder());
        // Lets CreateControl, which returns null in this base, be consulted for class names while
        // the tree is built.
        builder.SetCreateCallback([this](const std::string& cls) { return CreateControl(cls); });
        std::unique_ptr<CControlUI> root =
            xml.empty() ? builder.Build(GetSkinFolder() + file, this) : builder.BuildFromString(xml, this);
        if (!root) {
            LOG(INFO) << " UI window layout cannot be built: [" << GetWindowClassName()
                      << "]: " << (xml.empty() ? GetSkinFolder() + file : std::string("(text)")) << " "
                      << builder.GetError();
            context.UnregisterWindow(m_hWnd.load());
            m_hWnd = 0;
            m_pContext = nullptr;
            return false;
        }
        AttachRoot(std::move(root));
    }
    // m_szInit is set by the "size" attribute. When both sides are positive it replaces rc's width
    // and height but keeps its corner: rc {100,100,200,200} with size 640,480 becomes
    // {100,100,740,580}.
    if (m_szInit.cx > 0 && m_szInit.cy > 0) {
        m_rcWindow.right = m_rcWindow.left + m_szInit.cx;
        m_rcWindow.bottom = m_rcWindow.top + m_szInit.cy;
    }
    IUiBackend& backend = context.GetBackend();
    backend.CreateNativeWindow(*this);
    backend.SetNativeTitle(*this, m_sTitle);
    backend.SetNativeBounds(*this, m_rcWindow);
    if (!m_sIcon.empty())
        backend.SetNativeIcon(*this, m_sIcon);
    // Marks the layout stale, so the first Render places the controls.
    NeedUpdate();
    InitWindow();
    // InitWindow may destroy the window, so the init notification goes out only if the handle
    // survived.
    if (m_hWnd.load())
        SendNotify(nullptr, kNotifyWindowInit);
    return true;
}

// The hot, capture, focus and drop-down pointers refer into the old tree, so they are cleared
// before the assignment frees it.
void CWindowUI::AttachRoot(std::unique_ptr<CControlUI> pRoot) {
    m_pHot = m_pCapture = m_pFocus = nullptr;
    m_pDropDown = nullptr;
    m_pRoot = std::move(pRoot);
    if (m_pRoot)
        m_pRoot->SetManager(this, nullptr, true);
    NeedUpdate();
}

void CWindowUI::Close(UINT nRet) {
    // Closing is only posted here. A posted WM_CLOSE is handled by HandleMessage, where OnClose
    // may veto it and nRet is passed on to DestroyWindow.
    PostMessage(WM_CLOSE, nRet, 0);
}

void CWindowUI::DestroyWindow(UINT nRet) {
    CUiContext* ctx = m_pContext.load();
    WindowHandle h = m_hWnd.load();
    // Without a context and handle this returns at once, so a second call does nothing.
    if (!ctx || !h)
        return;
    // Windows it owns go first (a box over this window ends with it).
    std::vector<WindowHandle> owned;
    // Handles are collected first and looked up again one by one, because each destroy unregisters
    // windows from the list being walked and may take further owned windows with it.
    for (CWindowUI* w : ctx->GetWindows())
        if (w != this && w->m_hOwner == h)
            owned.push_back(w->GetHWND());
    for (WindowHandle o : owned)
        if (CWindowUI* w = ctx->GetWindow(o))
            w->DestroyWindow(0);
    if (m_pDropDown)
        m_pDropDown->ShowDropDown(false);
    ctx->KillWindowTimers(h);
    // With several modal boxes over one owner, only the last to close re-enables it. It then gets
    // the owner's own enabled setting rather than a plain true.
    if (CWindowUI* owner = ctx->GetWindow(m_hModalOwnerDisabled)) {
        if (--owner->m_nModalChildren == 0) {
            ctx->GetBackend().SetNativeEnabled(*owner, owner->IsWindowEnabled());
            // The keyboard goes back to the window the box was over.
            if (owner->IsWindowVisible() && !owner->IsMinimized())
                ctx->GetBackend().SetNativeShowState(*owner, EShowState::Normal, true);
        }
    }
    m_hModalOwnerDisabled = 0;
    // The native window goes first, then the subclass sees WM_DESTROY while the handle is still
    // registered, and only then is the handle released.
    ctx->GetBackend().DestroyNativeWindow(*this);
    m_bVisible = false;
    HandleMessage(WM_DESTROY, 0, 0);
    ctx->UnregisterWindow(h);
    m_hWnd = 0;
    // Marking the shared state done ends the RunUntil loop in ShowModal and hands it nRet.
    if (m_pModal) {
        m_pModal->done = true;
        m_pModal->result = nRet;
        m_pModal.reset();
    }
    OnFinalMessage();  // may delete this
}

// Disables the owner and runs a nested loop until DestroyWindow marks the state done. Returns 0
// without a context or handle, or when the loop ends for another reason.
UINT CWindowUI::ShowModal() {
    CUiContext* ctx = m_pContext.load();
    if (!ctx || !m_hWnd.load())
        return 0;
    // The state is shared with the loop's predicate so it outlives this object, which
    // OnFinalMessage may delete. ownerHandle is copied before the loop for the same reason.
    auto state = std::make_shared<SModalState>();
    m_pModal = state;
    if (CWindowUI* owner = ctx->GetWindow(m_hOwner)) {
        // The counter lets several boxes share one disabled owner.
        ++owner->m_nModalChildren;
        m_hModalOwnerDisabled = m_hOwner;
        ctx->GetBackend().SetNativeEnabled(*owner, false);
    }
    ShowWindow(true, true);
    WindowHandle ownerHandle = m_hOwner;
    ctx->RunUntil([state] { return state->done; });
    if (!state->done) {
        // A quit message ended the loop while this window is still open: give the owner back.
        if (CWindowUI* owner = ctx->GetWindow(ownerHandle); owner && m_hModalOwnerDisabled == ownerHandle) {
            if (--owner->m_nModalChildren == 0)
                ctx->GetBackend().SetNativeEnabled(*owner, owner->IsWindowEnabled());
            m_hModalOwnerDisabled = 0;
        }
        m_pModal.reset();
        return 0;
    }
    return state->result;  // `this` may be gone
}

// Posting fails with false when there is no context or handle. SendMessage instead calls
// HandleMessage directly and works even then.
bool CWindowUI::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) const {
    CUiContext* ctx = m_pContext.load();
    WindowHandle h = m_hWnd.load();
    return ctx && h && ctx->PostMessage(h, uMsg, wParam, lParam);
}

LRESULT CWindowUI::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return HandleMessage(uMsg, wParam, lParam);
}

// A null control marks a timer owned by the window itself rather than by one of its controls.
bool CWindowUI::SetTimer(UINT id, UINT elapseMs) {
    return SetTimer(nullptr, id, elapseMs);
}
bool CWindowUI::KillTimer(UINT id) {
    return KillTimer(nullptr, id);
}

bool CWindowUI::HasTimer(UINT id) const {
    CUiContext* ctx = m_pContext.load();
    return ctx && ctx->HasTimer(m_hWnd.load(), nullptr, id);
}

bool CWindowUI::SetTimer(CControlUI* pControl, UINT id, UINT elapseMs) {
    CUiContext* ctx = m_pContext.load();
    return ctx && m_hWnd.load() && ctx->SetTimer(m_hWnd.load(), pControl, id, elapseMs);
}

bool CWindowUI::KillTimer(CControlUI* pControl, UINT id) {
    CUiContext* ctx = m_pContext.load();
    return ctx && ctx->KillTimer(m_hWnd.load(), pControl, id);
}

// ---------------------------------------------------------------- placement

void CWindowUI::ShowWindow(bool bShow, bool bTakeFocus) {
    // The visibility flag is recorded even without a native window. Showing always clears the
    // minimized flag, and the main button gets focus only when bTakeFocus is set.
    m_bVisible = bShow;
    if (bShow)
        m_bMinimized = false;
    CUiContext* ctx = m_pContext.load();
    if (ctx && m_hWnd.load())
        ctx->GetBackend().SetNativeShowState(*this, bShow ? EShowState::Normal : EShowState::Hidden,
                                             bTakeFocus);
    if (!bShow && m_pDropDown)
        m_pDropDown->ShowDropDown(false);
    if (bShow && bTakeFocus)
        FocusMainButton();
}

// Any open drop-down list is closed first, and the minimized native window does not take focus.
void CWindowUI::Minimize() {
    m_bMinimized = true;
    if (m_pDropDown)
        m_pDropDown->ShowDropDown(false);
    CUiContext* ctx = m_pContext.load();
    if (ctx && m_hWnd.load())
        ctx->GetBackend().SetNativeShowState(*this, EShowState::Minimized, false);
}

// Restoring also marks the window visible and lets it take focus.
void CWindowUI::Restore() {
    m_bMinimized = false;
    m_bVisible = true;
    CUiContext* ctx = m_pContext.load();
    if (ctx && m_hWnd.load())
        ctx->GetBackend().SetNativeShowState(*this, EShowState::Normal, true);
}

// Centres the window over its owner's rectangle, or over the screen when it has no owner. Only the
// screen case clamps at 0: an 800x600 window on a 1920x1080 screen lands at 560,240, while one
// wider than the screen lands at x 0.
void CWindowUI::CenterWindow() {
    CUiContext* ctx = m_pContext.load();
    if (!ctx)
        return;
    SRect area;
    CWindowUI* owner = ctx->GetWindow(m_hOwner);
    if (owner) {
        area = owner->GetWindowRect();
    } else {
        SSize screen = ctx->GetBackend().GetScreenSize();
        area = {0, 0, screen.cx, screen.cy};
    }
    int x = area.left + (area.Width() - m_rcWindow.Width()) / 2;
    int y = area.top + (area.Height() - m_rcWindow.Height()) / 2;
    if (!owner)
        x = std::max(0, x), y = std::max(0, y);
    MoveWindow(x, y);
}

// Negative sizes become 0. An unchanged size returns early without a layout pass, and the top-left
// corner stays where it is.
void CWindowUI::ResizeClient(int cx, int cy) {
    cx = std::max(0, cx), cy = std::max(0, cy);
    if (cx == m_rcWindow.Width() && cy == m_rcWindow.Height())
        return;
    m_rcWindow.right = m_rcWindow.left + cx;
    m_rcWindow.bottom = m_rcWindow.top + cy;
    if (m_pDropDown)
        m_pDropDown->ShowDropDown(false);
    NeedUpdate();
    CUiContext* ctx = m_pContext.load();
    if (ctx && m_hWnd.load())
        ctx->GetBackend().SetNativeBounds(*this, m_rcWindow);
}

void CWindowUI::MoveWindow(int x, int y) {
    // Offset moves by the difference, so width and height are kept. No layout is requested because
    // the client size does not change.
    m_rcWindow = m_rcWindow.Offset(x - m_rcWindow.left, y - m_rcWindow.top);
    CUiContext* ctx = m_pContext.load();
    if (ctx && m_hWnd.load())
        ctx->GetBackend().SetNativeBounds(*this, m_rcWindow);
}

void CWindowUI::EnableWindow(bool bEnable) {
    m_bEnabled = bEnable;
    CUiContext* ctx = m_pContext.load();
    if (ctx && m_hWnd.load())
        ctx->GetBackend().SetNativeEnabled(*this, IsWindowEnabled());
}

void CWindowUI::SetWindowText(const std::string& title) {
    m_sTitle = title;
    CUiContext* ctx = m_pContext.load();
    if (ctx && m_hWnd.load())
        ctx->GetBackend().SetNativeTitle(*this, title);
}

void CWindowUI::SetIcon(const std::string& imageName) {
    m_sIcon = imageName;
    CUiContext* ctx = m_pContext.load();
    if (ctx && m_hWnd.load())
        ctx->GetBackend().SetNativeIcon(*this, imageName);
}

// ---------------------------------------------------------------- controls

CControlUI* CWindowUI::FindControl(const std::string& name) const {
    // An empty name never matches, even if some control has an empty name.
    return m_pRoot && !name.empty() ? m_pRoot->FindSubControl(name) : nullptr;
}

CControlUI* CWindowUI::FindControlAt(SPoint pt) const {
    return m_pRoot ? m_pRoot->FindControlAt(pt) : nullptr;
}

// Walks parent links to the root. The control itself counts as within.
static bool IsWithin(const CControlUI* control, const CControlUI* ancestor) {
    for (const CControlUI* p = control; p; p = p->GetParent())
        if (p == ancestor)
            return true;
    return false;
}

// KillFocus and SetFocus handlers may move focus again. Each later step checks that m_pFocus still
// equals pControl, so a nested SetFocus wins. If the old control's KillFocus focuses a third
// control, pControl gets neither the event nor the notification.
void CWindowUI::SetFocus(CControlUI* pControl) {
    if (pControl == m_pFocus)
        return;
    CControlUI* old = m_pFocus;
    m_pFocus = pControl;
    if (old) {
        SEventUI event;
        event.Type = EEventType::KillFocus;
        event.pSender = old;
        old->DoEvent(event);
        if (m_pFocus == pControl)
            SendNotify(old, kNotifyKillFocus);
    }
    if (pControl && m_pFocus == pControl) {
        SEventUI event;
        event.Type = EEventType::SetFocus;
        event.pSender = pControl;
        pControl->DoEvent(event);
        if (m_pFocus == pControl)
            SendNotify(pControl, kNotifySetFocus);
    }
    Invalidate({});
    if (m_pFocus == pControl)
        AccessibleEvent(pControl, EAccEvent::Focus);
}

// The field is cleared before the old combo is told to close, so anything ShowDropDown calls back
// into sees no open drop-down. Passing the combo already set just keeps it.
void CWindowUI::SetDropDown(CComboUI* pCombo) {
    if (m_pDropDown && m_pDropDown != pCombo) {
        CComboUI* old = m_pDropDown;
        m_pDropDown = nullptr;
        old->ShowDropDown(false);
    }
    m_pDropDown = pCombo;
}

// Runs as a control is destroyed. Every pointer this window holds to it is dropped, accessibility
// is told, and its timers are killed, so nothing here refers to it afterwards.
void CWindowUI::ReapControl(CControlUI* pControl) {
    if (m_pHot == pControl)
        m_pHot = nullptr;
    if (m_pCapture == pControl)
        m_pCapture = nullptr;
    if (m_pFocus == pControl)
        m_pFocus = nullptr;
    if (m_pDropDown == pControl)
        m_pDropDown = nullptr;
    AccessibleEvent(pControl, EAccEvent::Gone);
    if (CUiContext* ctx = m_pContext.load())
        ctx->KillControlTimers(pControl);
}

// Handles a subtree being hidden. The hot control gets MouseLeave after the pointer is cleared,
// focus leaves through SetFocus(nullptr) so KillFocus still runs, and capture is simply dropped.
void CWindowUI::OnControlHidden(CControlUI* pControl) {
    if (m_pHot && IsWithin(m_pHot, pControl)) {
        CControlUI* hot = m_pHot;
        m_pHot = nullptr;
        DeliverEvent(hot, EEventType::MouseLeave, m_ptLastMouse);
    }
    if (m_pCapture && IsWithin(m_pCapture, pControl))
        m_pCapture = nullptr;
    if (m_pFocus && IsWithin(m_pFocus, pControl))
        SetFocus(nullptr);
    if (m_pDropDown && IsWithin(m_pDropDown, pControl))
        m_pDropDown->ShowDropDown(false);
}

// ---------------------------------------------------------------- attributes, fonts, images

void CWindowUI::SetAttribute(const std::string& name, const std::string& value) {
    // Keys are case-insensitive. The raw text is kept for GetAttribute even when parsing fails, a
    // failed parse leaves the previous setting in place, and unknown keys are only stored.
    const std::string key = ToLower(name);
    m_attributes[key] = value;
    SSize sz;
    SRect rc;
    ARGB color = 0;
    if (key == "size") {
        if (ParseSize(value, sz))
            m_szInit = sz;
    } else if (key == "mininfo") {
        if (ParseSize(value, sz))
            m_szMin = sz;
    } else if (key == "maxinfo") {
        if (ParseSize(value, sz))
            m_szMax = sz;
    } else if (key == "caption") {
        if (ParseRect(value, rc))
            m_rcCaption = rc;
    } else if (key == "roundcorner") {
        if (ParseSize(value, sz))
            m_szRoundCorner = sz;
    } else if (key == "showshadow") {
        m_bShowShadow = ParseBool(value);
    } else if (key == "shadowsize") {
        // Negative sizes become 0. Text that is not a number also gives 0 through ParseInt's
        // default fallback.
        m_nShadowSize = std::max(0, ParseInt(value));
    } else if (key == "shadowcolor") {
        if (ParseColor(value, color))
            m_dwShadowColor = color;
    } else if (key == "bktrans") {
        m_bTransparent = ParseBool(value);
    } else if (key == "bkcolor") {
        if (ParseColor(value, color))
            m_dwBkColor = color;
    } else if (key == "defaultfontcolor" || key == "defaulttextcolor") {
        if (ParseColor(value, color))
            m_dwDefaultFontColor = color;
    } else if (key == "disabledfontcolor" || key == "disabledtextcolor") {
        if (ParseColor(value, color))
            m_dwDefaultDisabledColor = color;
    } else if (key == "linkfontcolor") {
        if (ParseColor(value, color))
            m_dwLinkFontColor = color;
    } else if (key == "linkhoverfontcolor") {
        if (ParseColor(value, color))
            m_dwLinkHoverFontColor = color;
    } else if (key == "title") {
        m_sTitle = value;
    } else if (key == "icon") {
        m_sIcon = value;
    }
}

std::string CWindowUI::GetAttribute(const std::string& name) const {
    auto it = m_attributes.find(ToLower(name));
    return it == m_attributes.end() ? std::string() : it->second;
}

// A font whose id is already present replaces the old one.
void CWindowUI::AddFont(const SFontInfo& font, bool bDefault) {
    m_fonts[font.id] = font;
    if (bDefault)
        m_nDefaultFont = font.id;
    Invalidate({});
}

// An id below 0 means the default font: this window's own default if one is set and registered,
// otherwise the context's shared default requested as -1. Window fonts shadow shared fonts with
// the same id.
const SFontInfo* CWindowUI::GetFont(int id) const {
    CUiContext* ctx = m_pContext.load();
    if (id < 0) {
        if (m_nDefaultFont >= 0) {
            auto it = m_fonts.find(m_nDefaultFont);
            if (it != m_fonts.end())
                return &it->second;
        }
        return ctx ? ctx->GetSharedFont(-1) : nullptr;
    }
    auto it = m_fonts.find(id);
    if (it != m_fonts.end())
        return &it->second;
    return ctx ? ctx->GetSharedFont(id) : nullptr;
}

// Searches this window's fonts first, then shared fonts with ids 0 to 999. Faces compare
// case-insensitively and every other field exactly. Returns -1 when nothing matches.
int CWindowUI::FindFont(const std::string& face, int size, bool bold, bool underline, bool italic) const {
    auto matches = [&](const SFontInfo& f) {
        return EqualsNoCase(f.face, face) && f.size == size && f.bold == bold && f.underline == underline &&
               f.italic == italic;
    };
    for (auto& [id, font] : m_fonts)
        if (matches(font))
            return id;
    if (CUiContext* ctx = m_pContext.load()) {
        for (int id = 0; id < 1000; ++id) {
            const SFontInfo* f = ctx->GetSharedFont(id);
            if (f && matches(*f))
                return id;
        }
    }
    return -1;
}

void CWindowUI::SetDefaultAttributes(const std::string& className, const std::string& attributes) {
    // Class names are case-insensitive, and a later call for the same class replaces the earlier
    // attributes.
    m_defaults[ToLower(className)] = attributes;
}

std::string CWindowUI::GetDefaultAttributes(const std::string& className) const {
    auto it = m_defaults.find(ToLower(className));
    return it == m_defaults.end() ? std::string() : it->second;
}

std::shared_ptr<CImage> CWindowUI::GetImage(const std::string& name) const {
    CUiContext* ctx = m_pContext.load();
    return ctx ? ctx->GetImageCache().Get(name) : nullptr;
}

bool CWindowUI::CanLoadImage(const std::string& name) const {
    CUiContext* ctx = m_pContext.load();
    return ctx && ctx->GetImageCache().CanLoad(name);
}

// ---------------------------------------------------------------- layout and painting

void CWindowUI::NeedUpdate() {
    m_bUpdateNeeded = true;
    Invalidate({});
    AccessibleEvent(nullptr, EAccEvent::Children);
}

void CWindowUI::SetRightToLeft(bool bRightToLeft) {
    // Setting the same direction does nothing. A real change closes any open drop-down and re-lays
    // out the tree.
    if (bRightToLeft == m_bRightToLeft)
        return;
    m_bRightToLeft = bRightToLeft;
    if (m_pDropDown)
        m_pDropDown->ShowDropDown(false);
    NeedUpdate();
}

// Accessibility events and invalidations reach the backend only on the UI thread and with a live
// window. Calls from other threads are dropped without notice.
void CWindowUI::AccessibleEvent(CControlUI* pControl, EAccEvent event) {
    CUiContext* ctx = m_pContext.load();
    if (ctx && m_hWnd.load() && ctx->IsUiThread())
        ctx->GetBackend().NotifyAccessible(*this, pControl, event);
}

void CWindowUI::UpdateLayout() {
    // Placing controls can change what they ask for (a text wraps differently): settle it.
    for (int round = 0; round < 3 && m_bUpdateNeeded; ++round) {
        m_bUpdateNeeded = false;
        // The flag is cleared before SetPos, so a control that asks for layout again during
        // placement triggers another pass. After three passes the flag is cleared anyway, so
        // layout cannot loop forever.
        if (!m_pRoot)
            return;
        SRect client{0, 0, m_rcWindow.Width(), m_rcWindow.Height()};
        // The root fills the client area minus its own padding. In right-to-left mode every
        // control is then mirrored across the client width.
        m_pRoot->SetPos(client.Deflate(m_pRoot->GetPadding()));
        if (m_bRightToLeft)
            m_pRoot->ForEachControl([&](CControlUI* c) { c->MirrorPos(client.Width()); });
    }
    m_bUpdateNeeded = false;
}

void CWindowUI::Invalidate(const SRect& rc) {
    CUiContext* ctx = m_pContext.load();
    if (ctx && m_hWnd.load() && ctx->IsUiThread())
        ctx->GetBackend().InvalidateNative(*this, rc);
}

// Lays out, then paints into a new ARGB32 surface sized client times scale, rounded up and at
// least one pixel: a 100x50 client at scale 1.5 gives 150x75. A scale of 0 or less counts as 1.
CSurfacePtr CWindowUI::Render(double scale) {
    UpdateLayout();
    if (scale <= 0)
        scale = 1.0;
    SSize client = GetClientSize();
    int width = std::max(1, static_cast<int>(std::ceil(client.cx * scale)));
    int height = std::max(1, static_cast<int>(std::ceil(client.cy * scale)));
    CSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* cr = cairo_create(surface.get());
    cairo_scale(cr, scale, scale);
    CRenderContext ctx(cr, this);
    SRect rc{0, 0, client.cx, client.cy};
    if (m_szRoundCorner.cx > 0 || m_szRoundCorner.cy > 0)
        ctx.ClipRoundRect(rc, m_szRoundCorner);
    // An opaque window fills with its background colour, or white when none is set. A transparent
    // window fills only when a colour is set and leaves the surface clear otherwise.
    if (!m_bTransparent)
        ctx.FillRect(rc, m_dwBkColor ? m_dwBkColor : 0xFFFFFFFF);
    else if (m_dwBkColor)
        ctx.FillRect(rc, m_dwBkColor);
    if (m_pRoot && m_pRoot->IsVisible())
        m_pRoot->DoPaint(ctx, rc, nullptr);
    // The focus mark and the open drop-down list are painted after the tree, so they lie on top of
    // it.
    PaintFocusMark(ctx);
    if (m_pDropDown)
        m_pDropDown->PaintDropList(ctx);
    m_nLastUnknownGlyphs = ctx.UnknownGlyphs();
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
}

CSurfacePtr CWindowUI::RenderFrame(double scale) {
    int margin = GetShadowMargin();
    // With no shadow margin the frame is just the client image.
    if (margin <= 0)
        return Render(scale);
    if (scale <= 0)
        scale = 1.0;
    CSurfacePtr client = Render(scale);
    SSize size = GetClientSize();
    int width = static_cast<int>(std::ceil((size.cx + 2 * margin) * scale));
    int height = static_cast<int>(std::ceil((size.cy + 2 * margin) * scale));
    CSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* cr = cairo_create(surface.get());
    cairo_scale(cr, scale, scale);
    // Rings of the shadow colour, each a little wider and fainter, so it fades towards the edge;
    // they add up to the colour's alpha next to the client area.
    double alpha = ((m_dwShadowColor >> 24) & 0xFF) / 255.0;
    double r = ((m_dwShadowColor >> 16) & 0xFF) / 255.0, g = ((m_dwShadowColor >> 8) & 0xFF) / 255.0,
           b = (m_dwShadowColor & 0xFF) / 255.0;
    double radius = std::max(m_szRoundCorner.cx, m_szRoundCorner.cy) / 2.0;
    // Rings are drawn from the outermost and faintest inward. Each gets alpha × weight ×
    // 2/(margin+1), and the weights (margin−ring+1)/margin sum to (margin+1)/2, so all the rings
    // together add up to the colour's alpha. With margin 3 and full alpha, the rings get 1/6, 2/6
    // and 3/6.
    for (int ring = margin; ring >= 1; --ring) {
        double grow = ring;
        double x = margin - grow, y = margin - grow;
        double w = size.cx + 2 * grow, h = size.cy + 2 * grow;
        // The corner radius grows with the ring, so each ring stays parallel to the rounded client
        // corner. The base radius is half the larger round-corner side.
        double rr = radius + grow;
        cairo_new_path(cr);
        cairo_arc(cr, x + w - rr, y + rr, rr, -std::numbers::pi / 2, 0);
        cairo_arc(cr, x + w - rr, y + h - rr, rr, 0, std::numbers::pi / 2);
        cairo_arc(cr, x + rr, y + h - rr, rr, std::numbers::pi / 2, std::numbers::pi);
        cairo_arc(cr, x + rr, y + rr, rr, std::numbers::pi, 3 * std::numbers::pi / 2);
        cairo_close_path(cr);
        double weight = static_cast<double>(margin - ring + 1) / margin;
        cairo_set_source_rgba(cr, r, g, b, alpha * weight * 2.0 / (margin + 1));
        cairo_fill(cr);
    }
    // The client surface is already at device scale, so the matrix is reset and the copy is placed
    // at margin × scale in device pixels.
    cairo_identity_matrix(cr);
    // The client area replaces what lies under it: a see-through skin shows no shadow through it.
    cairo_rectangle(cr, margin * scale, margin * scale, cairo_image_surface_get_width(client.get()),
                    cairo_image_surface_get_height(client.get()));
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, client.get(), margin * scale, margin * scale);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
}

// Renders with or without the shadow frame and writes a PNG, logging the path and returning false
// if the write fails.
bool CWindowUI::RenderToPng(const std::string& path, double scale, bool bWithShadow) {
    CSurfacePtr surface = bWithShadow ? RenderFrame(scale) : Render(scale);
    if (!WriteSurfacePng(surface.get(), path)) {
        LOG(INFO) << " UI window cannot be written as PNG: " << path;
        return false;
    }
    return true;
}

}  // namespace uikit
