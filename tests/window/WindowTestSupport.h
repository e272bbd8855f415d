/*
 * Builds the XML text that the window tests load as skin resources. LanguageXml turns a language
 * index into a layout whose labels read "<code>:<key>". AddLanguageFiles stores one such layout
 * per language in the memory resources, at the path that window::LanguageFilePath gives for that
 * index. LanguageCombo writes the matching language box, and FindWindowOfClass searches the
 * context's open windows.
 */
#pragma once
// Fixtures of the window tests: language files in the skin's shape, written at test time with
// texts that name their language and key ("de:install_btn"), and a small main-window layout.

#include <string>
#include <vector>

#include "log/Logging.h"
#include "support/LogLines.h"
#include "uikit/UiTestSupport.h"
#include "window/Languages.h"

namespace window_test {

using namespace uikit_test;

// Names of the install_page labels; each one gets the text "<code>:<key>", so a test can tell
// which language and key a shown text came from.
inline const std::vector<std::string> kInstallKeys = {
    "select_language_text", "install_btn", "install_setting", "browser_btn", "install_path_text",
    "install_minbtn",       "start_app",   "extra_text",      "retry_btn",   "label_install_ok"};

// Names of the message_page labels, which are written only when LanguageXml is asked for a message
// page.
inline const std::vector<std::string> kMessageKeys = {"ClickShortcutToLaunchText",
                                                      "ReplaceDesText",
                                                      "ReplaceQueText",
                                                      "CancelDesText",
                                                      "CancelQueText",
                                                      "AppExistDesText",
                                                      "AppExistQueText",
                                                      "PathErrorDesText",
                                                      "YesText",
                                                      "NoText",
                                                      "ContinueText",
                                                      "ReplaceText",
                                                      "CancelText",
                                                      "InstallRunTimeOutDesText",
                                                      "InstallRunTimeOutQueText",
                                                      "MD5FailDesText",
                                                      "MD5FailQueText",
                                                      "UrlFailDexText",
                                                      "UrlFailQueText",
                                                      "InternetFailDesText",
                                                      "InternetFailQueText",
                                                      "InternetTimeoutDesText",
                                                      "InternetTimeoutQueText",
                                                      "ConfirmText",
                                                      "NoEnoughSpaceDesText",
                                                      "OkButtonText"};

// Replaces &, " and < with their entities one character at a time, so "a<b" becomes "a&lt;b"; >
// and apostrophes pass through unchanged, which is enough for text inside a double-quoted
// attribute.
inline std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

// A language file: every key's text is "<code>:<key>", the templates are the real ones.
inline std::string LanguageXml(int index, bool withMessagePage = true) {
    const std::string code = window::LanguageInfo(index).code;
    // The text begins with a UTF-8 byte order mark, and the install page sits inside language_x,
    // which sits inside the root layout.
    std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><VerticalLayout><VerticalLayout "
        "name=\"language_x\"><VerticalLayout name=\"install_page\">";
    for (const auto& key : kInstallKeys)
        xml += "<Label name=\"" + key + "\" text=\"" + code + ":" + key + "\"/>";
    // The doubled %% stays in the pattern, so the label shows a literal percent sign after the
    // number is formatted into it.
    xml += "<Label name=\"install_label\" text=\"" + Escape("{c #0057FF}%0.f%%{/c} " + code) + "\"/>";
    xml += "<Label name=\"space_free\" text=\"" + code + " free %.1fGB\"/>";
    xml += "<Label name=\"space_need\" text=\"" + code + " need %s\"/>";
    xml += "<Label name=\"finish_label\" text=\"no such control\"/>";
    xml += "</VerticalLayout>";
    // When the flag is false, the file has only the install page and no message_page section.
    if (withMessagePage) {
        xml += "<VerticalLayout name=\"message_page\">";
        for (const auto& key : kMessageKeys)
            xml += "<Label name=\"" + key + "\" text=\"" + code + ":" + key + "\"/>";
        xml += "</VerticalLayout>";
    }
    // Closes language_x and then the root layout, in that order.
    return xml + "</VerticalLayout></VerticalLayout>";
}

inline void AddLanguageFiles(CMemoryResources& resources) {
    // Registers a file for every index below kLanguageCount, and each of them has a message page.
    for (int i = 0; i < window::kLanguageCount; ++i)
        resources.Add(window::LanguageFilePath(i), LanguageXml(i));
}

// The language box with the codes given (all twenty when empty), in index order.
inline std::string LanguageCombo(const std::vector<std::string>& codes = {}) {
    std::string xml = "<Combo name=\"language_combox\" width=\"200\" height=\"30\">";
    for (int i = 0; i < window::kLanguageCount; ++i) {
        std::string code = window::LanguageInfo(i).code;
        // A language whose code is not in the list is skipped. Items always follow index order,
        // whatever order or repeats the list has.
        if (!codes.empty() && std::find(codes.begin(), codes.end(), code) == codes.end())
            continue;
        // The shown text has a leading space, while userdata holds the bare code.
        xml += "<ListLabelElement text=\" " + code + "\" userdata=\"" + code + "\"/>";
    }
    return xml + "</Combo>";
}

// The window of that class, or null.
inline CWindowUI* FindWindowOfClass(CUiContext& context, const std::string& className) {
    // Returns the first match in the order GetWindows gives, so a later window of the same class
    // is never returned.
    for (CWindowUI* w : context.GetWindows())
        if (w->GetWindowClassName() == className)
            return w;
    return nullptr;
}

}  // namespace window_test
