#pragma once
// Texts from the skin that carry a printf placeholder ("%0.f%%", "%.1fGB"). The skin can be
// replaced by anyone who re-brands the installer, so its texts never reach printf as a format:
// only a template with exactly one floating conversion (and any number of "%%") is filled; every
// other text is shown as it stands.

#include <string>

namespace window {

// The template filled with value when it holds exactly one floating conversion (%f %F %e %E %g
// %G %a %A with flags, a width and a precision of at most two digits) besides "%%"; otherwise the
// template unchanged.
std::string FormatTemplate(const std::string& strTemplate, double value);

// The same for a template with exactly one "%s" (the required-space text takes the product size
// label's text); otherwise the template unchanged.
std::string FormatTemplateText(const std::string& strTemplate, const std::string& strValue);

}  // namespace window
