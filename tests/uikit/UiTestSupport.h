/*
 * The fixture starts a headless backend on a manual clock and a UI context over an in-memory
 * resource store. Open creates test windows through that context, shows them and lays them out
 * before a test probes them. Each test window records every notification and message that reaches
 * its overrides before passing it to the base window, and tests can add callbacks or refuse
 * closing. The PNG helpers draw with cairo and return encoded bytes for tests to add to resources
 * or write to disk.
 */
#pragma once
// Shared pieces of the UI kit tests: a window built from a layout text that records its
// notifications and messages, a fixture with a headless backend in virtual time, and PNG images
// drawn at test time.

#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/HeadlessBackend.h"
#include "uikit/ResourceProvider.h"
#include "uikit/UiContext.h"
#include "uikit/Window.h"

namespace uikit_test {

using namespace uikit;

// One recorded notification. sender is empty when the notification has no sender control.
struct SNote {
    std::string type, sender;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class CTestWindow : public CWindowUI {
  public:
    explicit CTestWindow(std::string xml) : m_xml(std::move(xml)) {}
    std::string GetSkinXml() override { return m_xml; }
    // The record is made before the hook and before the base handler, so notes also hold
    // notifications the base goes on to act on.
    void Notify(SNotifyUI& msg) override {
        notes.push_back({msg.sType, msg.pSender ? msg.pSender->GetName() : "", msg.wParam, msg.lParam});
        if (onNotify)
            onNotify(msg);
        CWindowUI::Notify(msg);
    }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        messages.push_back({uMsg, wParam, lParam});
        if (onMessage)
            onMessage(uMsg, wParam, lParam);
        return CWindowUI::HandleMessage(uMsg, wParam, lParam);
    }
    // The base handler runs first, then bHandled is overwritten with refuseClose, whatever the
    // base set.
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
        ++closeRequests;
        CWindowUI::OnClose(uMsg, wParam, lParam, bHandled);
        bHandled = refuseClose;
        return 0;
    }
    // With deleteSelf the window deletes itself. That only fits windows outside the fixture's
    // windows vector, whose unique_ptrs delete their windows at teardown.
    void OnFinalMessage() override {
        finalMessage = true;
        if (deleteSelf)
            delete this;
    }
    std::vector<SNote> NotesOf(const std::string& type) const {
        std::vector<SNote> out;
        for (auto& n : notes)
            if (n.type == type)
                out.push_back(n);
        return out;
    }

    struct SMessage {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<SNote> notes;
    std::vector<SMessage> messages;
    std::function<void(SNotifyUI&)> onNotify;
    std::function<void(UINT, WPARAM, LPARAM)> onMessage;
    int closeRequests = 0;
    bool refuseClose = false;
    bool finalMessage = false;
    bool deleteSelf = false;

  private:
    std::string m_xml;
};

// A PNG drawn by the callback on a transparent w x h surface.
inline std::string MakePng(int w, int h, const std::function<void(cairo_t*)>& draw) {
    // A new ARGB32 surface starts fully transparent, so anything the callback does not paint stays
    // 0.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    std::string bytes;
    // The lambda captures nothing, so it converts to cairo's write function pointer. closure is
    // &bytes, and each chunk is appended to it.
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(s);
    return bytes;
}

inline void SetColor(cairo_t* cr, ARGB c) {
    // Splits 0xAARRGGBB into channels: 0xFF336699 gives red 0x33/255, green 0x66/255, blue
    // 0x99/255 and alpha 1.
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          (c >> 24) / 255.0);
}

inline void FillBox(cairo_t* cr, double x, double y, double w, double h, ARGB c) {
    SetColor(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

inline std::string SolidPng(int w, int h, ARGB c) {
    return MakePng(w, h, [&](cairo_t* cr) { FillBox(cr, 0, 0, w, h, c); });
}

// Colour distance per channel, for probes on anti-aliased edges.
inline bool Near(ARGB a, ARGB b, int tolerance = 2) {
    // Checks all four bytes, alpha included. 0xFFFF7F7F against 0xFFFF7C80 with tolerance 3
    // passes, because the largest gap is 3.
    for (int shift = 0; shift < 32; shift += 8) {
        int x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        if (std::abs(x - y) > tolerance)
            return false;
    }
    return true;
}

class CUiTest : public ::testing::Test {
  protected:
    // backend is built from clock, so clock must be declared first; the context is created in the
    // body once both exist.
    CUiTest() : backend(clock), resources(std::make_shared<CMemoryResources>()) {
        context = std::make_unique<CUiContext>(backend, resources);
    }
    // Windows are destroyed before the context they were created in.
    ~CUiTest() override {
        windows.clear();
        context.reset();
    }
    // Creates a window from the layout text (shown), owned by the fixture.
    CTestWindow& Open(const std::string& xml, WindowHandle owner = 0) {
        auto w = std::make_unique<CTestWindow>(xml);
        // A failed Create is only an EXPECT, so the window is still stored and returned.
        EXPECT_TRUE(w->Create(*context, owner, "test")) << "layout did not build";
        w->ShowWindow();
        w->UpdateLayout();
        windows.push_back(std::move(w));
        return *windows.back();
    }

    CManualClock clock;
    CHeadlessBackend backend;
    std::shared_ptr<CMemoryResources> resources;
    std::unique_ptr<CUiContext> context;
    std::vector<std::unique_ptr<CTestWindow>> windows;
};

}  // namespace uikit_test
