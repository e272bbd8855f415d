/*
 * Parses XML with tinyxml2 and walks it recursively to build a control tree. Window and Global
 * elements are transparent, and a Window's attributes go to the window. Font and Default elements
 * are registered on the window, on its shared context, or in m_detachedDefaults when there is no
 * window. An Include element reads another skin file and processes it in place, up to count times,
 * with nesting capped. Every other tag becomes a control: the defaults for its tag are applied,
 * then its own attributes, then its children if it is a container. The first top-level control is
 * the root and later ones are deleted.
 */
#include "uikit/LayoutBuilder.h"

#include <tinyxml2.h>

#include "log/Logging.h"
#include "uikit/Container.h"
#include "uikit/ControlFactory.h"
#include "uikit/ResourceProvider.h"
#include "uikit/Window.h"

namespace uikit {

namespace {
// Counts Include levels only: the children of a container keep the depth they were given, and only
// Include passes depth + 1.
constexpr int kMaxIncludeDepth = 16;

// Tags that never become controls. When a document's root element is one of them, its children are
// processed instead of the root itself.
bool IsStructureTag(const std::string& tag) {
    return EqualsNoCase(tag, "Window") || EqualsNoCase(tag, "Font") || EqualsNoCase(tag, "Default") ||
           EqualsNoCase(tag, "Include") || EqualsNoCase(tag, "Image") || EqualsNoCase(tag, "Global");
}

std::string Attr(const tinyxml2::XMLElement* e, const char* name) {
    const char* v = e->Attribute(name);
    // A missing attribute reads as "", so callers test for absence with empty().
    return v ? v : "";
}
}  // namespace

CLayoutBuilder::CLayoutBuilder(const IResourceProvider* pResources) : m_pResources(pResources) {}

std::unique_ptr<CControlUI> CLayoutBuilder::Build(const std::string& file, CWindowUI* pWindow) {
    std::string bytes;
    // Build reads the name exactly as given; only Include adds m_sSkinFolder in front.
    if (!m_pResources || !m_pResources->ReadResource(file, bytes)) {
        m_sError = "layout file not found: " + file;
        LOG(INFO) << " UI layout file not found: " << file;
        return nullptr;
    }
    return BuildDocument(bytes, file, pWindow);
}

std::unique_ptr<CControlUI> CLayoutBuilder::BuildFromString(const std::string& xml, CWindowUI* pWindow) {
    // "(text)" appears only in error messages in place of a file name.
    return BuildDocument(xml, "(text)", pWindow);
}

std::unique_ptr<CControlUI> CLayoutBuilder::BuildDocument(const std::string& xml, const std::string& origin,
                                                          CWindowUI* pWindow) {
    // Every recursive step below reads m_pWindow for the current build, and the error is cleared
    // so that GetError describes only this build.
    m_pWindow = pWindow;
    m_sError.clear();
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) {
        m_sError = std::string("not a layout: ") + origin + ": " + (doc.ErrorStr() ? doc.ErrorStr() : "");
        LOG(INFO) << " UI layout cannot be parsed: " << origin << ": "
                  << (doc.ErrorStr() ? doc.ErrorStr() : "");
        return nullptr;
    }
    std::unique_ptr<CControlUI> root;
    const tinyxml2::XMLElement* top = doc.RootElement();
    if (IsStructureTag(top->Name())) {
        if (EqualsNoCase(top->Name(), "Window") && m_pWindow)
            for (const auto* a = top->FirstAttribute(); a; a = a->Next())
                m_pWindow->SetAttribute(a->Name(), a->Value());
        // No container and a pointer to root: the first control created at top level becomes the
        // root.
        ProcessChildren(top, nullptr, &root, 0);
    } else {
        ProcessElement(top, nullptr, &root, 0);
    }
    // A parsed document can still leave root empty, for example a Window root holding only Font
    // elements.
    if (!root && m_sError.empty())
        m_sError = "layout holds no control: " + origin;
    return root;
}

void CLayoutBuilder::ProcessChildren(const tinyxml2::XMLElement* parent, CContainerUI* pContainer,
                                     std::unique_ptr<CControlUI>* pRoot, int depth) {
    for (const auto* e = parent->FirstChildElement(); e; e = e->NextSiblingElement())
        ProcessElement(e, pContainer, pRoot, depth);
}

void CLayoutBuilder::ProcessElement(const tinyxml2::XMLElement* e, CContainerUI* pContainer,
                                    std::unique_ptr<CControlUI>* pRoot, int depth) {
    const std::string tag = e->Name();
    // Window and Global met anywhere in the tree are transparent: their children go to the same
    // container and root slot at the same depth.
    if (EqualsNoCase(tag, "Window") || EqualsNoCase(tag, "Global")) {
        if (EqualsNoCase(tag, "Window") && m_pWindow)
            for (const auto* a = e->FirstAttribute(); a; a = a->Next())
                m_pWindow->SetAttribute(a->Name(), a->Value());
        ProcessChildren(e, pContainer, pRoot, depth);
        return;
    }
    if (EqualsNoCase(tag, "Font")) {
        SFontInfo font;
        // Missing attributes fall back to id -1 and size 12; the face comes from "name", otherwise
        // from "face", otherwise SFontInfo keeps its own default.
        font.id = e->IntAttribute("id", -1);
        std::string face = Attr(e, "name");
        if (face.empty())
            face = Attr(e, "face");
        if (!face.empty())
            font.face = face;
        font.size = e->IntAttribute("size", 12);
        font.bold = ParseBool(Attr(e, "bold"));
        font.underline = ParseBool(Attr(e, "underline"));
        font.italic = ParseBool(Attr(e, "italic"));
        font.shared = ParseBool(Attr(e, "shared"));
        bool isDefault = ParseBool(Attr(e, "default"));
        if (m_pWindow) {
            CUiContext* ctx = m_pWindow->GetContext();
            // A shared font goes to the context only when the window has one; otherwise it is
            // added to the window, as a non-shared font would be.
            if (font.shared && ctx)
                ctx->AddSharedFont(font, isDefault);
            else
                m_pWindow->AddFont(font, isDefault);
        }
        return;
    }
    if (EqualsNoCase(tag, "Default")) {
        std::string name = Attr(e, "name"), value = Attr(e, "value");
        bool shared = ParseBool(Attr(e, "shared"));
        if (m_pWindow) {
            CUiContext* ctx = m_pWindow->GetContext();
            if (shared && ctx)
                ctx->SetSharedDefaultAttributes(name, value);
            else
                m_pWindow->SetDefaultAttributes(name, value);
        } else {
            // With no window, the shared flag is ignored and the key is lowercased so that
            // ApplyDefaults' lowercase lookup matches a tag written in any case.
            m_detachedDefaults[ToLower(name)] = value;
        }
        return;
    }
    if (EqualsNoCase(tag, "Include")) {
        Include(e, pContainer, pRoot, depth);
        return;
    }
    if (EqualsNoCase(tag, "Image"))
        return;  // images load on first use

    CControlUI* control = CreateControl(tag);
    if (!control)
        return;
    // Defaults come before the element's own attributes, so an attribute written on the element
    // overrides the default.
    ApplyDefaults(control, tag);
    for (const auto* a = e->FirstAttribute(); a; a = a->Next())
        control->SetAttribute(a->Name(), a->Value());
    if (auto* container = dynamic_cast<CContainerUI*>(control)) {
        // Children get a null root slot, so nothing inside a container can become the root; depth
        // stays the same.
        ProcessChildren(e, container, nullptr, depth);
    } else if (e->FirstChildElement()) {
        // A non-container's child elements are not processed at all, including any Font or Default
        // elements among them.
        LOG(INFO) << " UI layout: " << tag << " cannot hold child controls; they are left out";
    }
    if (pContainer) {
        pContainer->Add(control);
    } else if (pRoot && !*pRoot) {
        pRoot->reset(control);
    } else {
        LOG(INFO) << " UI layout: a second top-level control " << tag << " is left out";
        // Nothing else holds this control, so it is deleted here.
        delete control;
    }
}

void CLayoutBuilder::Include(const tinyxml2::XMLElement* e, CContainerUI* pContainer,
                             std::unique_ptr<CControlUI>* pRoot, int depth) {
    std::string source = Attr(e, "source");
    // An Include without a source is skipped silently.
    if (source.empty())
        return;
    if (depth >= kMaxIncludeDepth) {
        LOG(INFO) << " UI layout: includes nested too deep at " << source;
        return;
    }
    std::string bytes;
    std::string file = m_sSkinFolder + source;
    if (!m_pResources || !m_pResources->ReadResource(file, bytes)) {
        LOG(INFO) << " UI layout: included file not found: " << file;
        return;
    }
    // A count below 1 becomes 1; count="3" builds three copies of the included file into the same
    // container.
    int count = std::max(1, e->IntAttribute("count", 1));
    for (int i = 0; i < count; ++i) {
        // The bytes are read once, but each copy gets a freshly parsed document. Because the bytes
        // are the same every time, a parse failure happens on the first pass, before any copy is
        // added.
        tinyxml2::XMLDocument doc;
        if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) {
            LOG(INFO) << " UI layout: included file cannot be parsed: " << file;
            return;
        }
        const tinyxml2::XMLElement* top = doc.RootElement();
        // The root of an included file goes through the structure check without BuildDocument's
        // Window handling, so attributes on an included Window root never reach the window.
        if (IsStructureTag(top->Name()))
            ProcessChildren(top, pContainer, pRoot, depth + 1);
        else
            ProcessElement(top, pContainer, pRoot, depth + 1);
    }
}

CControlUI* CLayoutBuilder::CreateControl(const std::string& tag) {
    // Built-in tags are tried first, so the callback and the factory cannot replace a built-in
    // class.
    if (CControlUI* c = CControlFactory::CreateBuiltin(tag))
        return c;
    if (m_createCallback)
        if (CControlUI* c = m_createCallback(tag))
            return c;
    if (CControlUI* c = CControlFactory::GetInstance().CreateControl(tag))
        return c;
    if (m_bUnknownAsPlain) {
        LOG(INFO) << " UI layout: unknown control class " << tag << " drawn as a plain control";
        return new CControlUI;
    }
    LOG(INFO) << " UI layout: unknown control class " << tag << " is left out";
    return nullptr;
}

void CLayoutBuilder::ApplyDefaults(CControlUI* pControl, const std::string& tag) {
    std::string attributes;
    if (m_pWindow) {
        if (CUiContext* ctx = m_pWindow->GetContext()) {
            // Shared defaults are applied before the window's own defaults, so for an attribute
            // set in both places the window's value is the one that stays.
            std::string shared = ctx->GetSharedDefaultAttributes(tag);
            if (!shared.empty())
                pControl->ApplyAttributeList(shared);
        }
        attributes = m_pWindow->GetDefaultAttributes(tag);
    } else {
        // Lowercased to match the keys stored by the Default branch.
        auto it = m_detachedDefaults.find(ToLower(tag));
        if (it != m_detachedDefaults.end())
            attributes = it->second;
    }
    if (!attributes.empty())
        pControl->ApplyAttributeList(attributes);
}

}  // namespace uikit
