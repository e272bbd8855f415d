/*
 * Reveals a file in the desktop file manager by calling ShowItems of org.freedesktop.FileManager1
 * over D-Bus; when that fails, it opens the containing folder with OpenWithDesktop. The bus
 * address comes from the options or the environment. A private connection is opened asynchronously
 * on a private GMainContext. SShowItemsCall carries the state shared by the connect callback, the
 * reply callback and a deadline timer that cancels both steps. ShowItems spins that context until
 * bDone is set and then tears everything down, and FileUri builds the percent-encoded URI sent in
 * the call.
 */
#include "platform/FileManager.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Process.h"

namespace platform {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// These are the RFC 3986 unreserved characters; FileUri percent-encodes every other byte except
// '/'.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string AbsolutePath(const std::string& strPath) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(strPath, ec);
    // If absolute() fails, the path is used unchanged. lexically_normal folds "." and ".."
    // textually, without touching the filesystem.
    return ec ? strPath : path.lexically_normal().string();
}

// No autolaunch: GLib would otherwise start a bus of its own through dbus-launch.
std::optional<std::string> SessionBusAddress() {
    if (const char* pAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS"); pAddress && *pAddress)
        return std::string(pAddress);
    // With no explicit address, the per-user bus socket under XDG_RUNTIME_DIR is tried; it counts
    // only if it exists as a socket.
    const char* pRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (!pRuntime || !*pRuntime)
        return std::nullopt;
    const std::string strSocket = std::string(pRuntime) + "/bus";
    struct stat st {};
    if (::stat(strSocket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return std::nullopt;
    // The path is escaped for D-Bus address syntax, where characters such as ',', ';' and '='
    // would otherwise act as separators.
    gchar* pEscaped = g_dbus_address_escape_value(strSocket.c_str());
    std::string strAddress = std::string("unix:path=") + pEscaped;
    g_free(pEscaped);
    return strAddress;
}

// One ShowItems call on a private connection, driven on a private main context so that neither
// the kit's loop nor GLib's shared connection is involved.
struct SShowItemsCall {
    std::string strUri;
    int nTimeoutMs = 0;
    GCancellable* pCancel = nullptr;
    GDBusConnection* pConnection = nullptr;
    // bDone ends the wait loop in ShowItems, and bShown is set only when a reply arrives.
    bool bDone = false;
    bool bShown = false;
};

void OnShowItemsAnswered(GObject* pSource, GAsyncResult* pResult, gpointer pData) {
    auto* pCall = static_cast<SShowItemsCall*>(pData);
    GError* pError = nullptr;
    // Any reply counts as shown, and its contents are ignored. An error, including cancellation by
    // the deadline, leaves bShown false.
    if (GVariant* pReply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(pSource), pResult, &pError)) {
        g_variant_unref(pReply);
        pCall->bShown = true;
    } else {
        g_error_free(pError);
    }
    pCall->bDone = true;
}

void OnConnected(GObject*, GAsyncResult* pResult, gpointer pData) {
    auto* pCall = static_cast<SShowItemsCall*>(pData);
    GError* pError = nullptr;
    // A failed or cancelled connect ends the attempt here, and the ShowItems request is never
    // sent.
    pCall->pConnection = g_dbus_connection_new_for_address_finish(pResult, &pError);
    if (!pCall->pConnection) {
        g_error_free(pError);
        pCall->bDone = true;
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", pCall->strUri.c_str());
    // Auto-start allowed: a file manager that is installed but not running is started by the bus.
    g_dbus_connection_call(pCall->pConnection, kFileManagerName, kFileManagerPath, kFileManagerName,
                           "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           pCall->nTimeoutMs, pCall->pCancel, OnShowItemsAnswered, pCall);
}

gboolean OnDeadline(gpointer pData) {
    // Cancelling makes a pending connect or call finish with an error through its callback, and
    // that callback sets bDone.
    g_cancellable_cancel(static_cast<SShowItemsCall*>(pData)->pCancel);
    return G_SOURCE_REMOVE;
}

bool ShowItems(const std::string& strAddress, const std::string& strUri, int nTimeoutMs) {
    GMainContext* pContext = g_main_context_new();
    // The context is made thread-default so the async GIO operations started below deliver their
    // callbacks to it, not to the caller's loop.
    g_main_context_push_thread_default(pContext);
    SShowItemsCall call;
    call.strUri = strUri;
    // A non-positive time-out becomes 1 ms, so the deadline fires almost at once and the attempt
    // fails fast.
    call.nTimeoutMs = nTimeoutMs > 0 ? nTimeoutMs : 1;
    call.pCancel = g_cancellable_new();

    // The same time-out bounds the whole sequence through this deadline and is also passed as the
    // call's own time-out.
    GSource* pDeadline = g_timeout_source_new(static_cast<guint>(call.nTimeoutMs));
    g_source_set_callback(pDeadline, OnDeadline, &call, nullptr);
    g_source_attach(pDeadline, pContext);
    // MESSAGE_BUS_CONNECTION makes GDBus send Hello after authenticating, so the connection has a
    // unique name before ShowItems goes out.
    g_dbus_connection_new_for_address(
        strAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, call.pCancel, OnConnected, &call);
    // A cancelled operation still completes through its callback, so this ends by the deadline.
    while (!call.bDone)
        g_main_context_iteration(pContext, TRUE);

    // The deadline may not have fired yet; destroying it keeps OnDeadline from touching call after
    // this frame ends.
    g_source_destroy(pDeadline);
    g_source_unref(pDeadline);
    if (call.pConnection) {
        g_dbus_connection_close_sync(call.pConnection, nullptr, nullptr);
        g_object_unref(call.pConnection);
    }
    // Whatever is still pending on the context is run before the context is popped and freed.
    while (g_main_context_iteration(pContext, FALSE)) {
    }
    g_object_unref(call.pCancel);
    g_main_context_pop_thread_default(pContext);
    g_main_context_unref(pContext);
    return call.bShown;
}

}  // namespace

std::string FileUri(const std::string& strPath) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string strUri = "file://";
    for (unsigned char c : AbsolutePath(strPath)) {
        if (IsUnreserved(c) || c == '/') {
            strUri += static_cast<char>(c);
        } else {
            strUri += '%';
            strUri += kHex[c >> 4];
            strUri += kHex[c & 0x0F];
        }
    }
    return strUri;
}

ERevealResult RevealInFileManager(const std::string& strPath, const SRevealOptions& options) {
    const std::string strAbsolute = AbsolutePath(strPath);
    // When the process is elevated on behalf of a desktop user, the D-Bus route is skipped
    // entirely.
    if (!DesktopUserOfElevatedProcess()) {
        const std::optional<std::string> strAddress =
            options.strBusAddress ? options.strBusAddress : SessionBusAddress();
        if (strAddress && ShowItems(*strAddress, FileUri(strAbsolute), options.nTimeoutMs))
            return ERevealResult::ShownByFileManager;
    }
    // The fallback opens the folder rather than selecting the file; an empty parent becomes the
    // root folder.
    const std::string strFolder = std::filesystem::path(strAbsolute).parent_path().string();
    return OpenWithDesktop(strFolder.empty() ? std::string("/") : strFolder) == 0
               ? ERevealResult::OpenedFolder
               : ERevealResult::Failed;
}

}  // namespace platform
