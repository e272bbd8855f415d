#pragma once
// The root of the user's own settings store (the stand-in for the current user's registry hive).

#include <string>

namespace platform {

// $KESTRIX_USER_REGISTRY_ROOT when set, else $XDG_STATE_HOME (or ~/.local/state) followed by
// "quillmarch/user-registry".
std::string UserSettingsRoot();

}  // namespace platform
