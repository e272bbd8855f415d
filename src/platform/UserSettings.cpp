/*
 * Builds the user store's root from its override variable or the state folder; unlike StateHome,
 * it takes a relative XDG_STATE_HOME as given.
 */
#include "platform/UserSettings.h"

#include <cstdlib>

#include "platform/Folders.h"

namespace platform {

std::string UserSettingsRoot() {
    if (const char* pRoot = std::getenv("KESTRIX_USER_REGISTRY_ROOT"); pRoot && *pRoot)
        return pRoot;
    const char* pState = std::getenv("XDG_STATE_HOME");
    const std::string strState = pState && *pState ? std::string(pState) : HomeFolder() + "/.local/state";
    return strState + "/quillmarch/user-registry";
}

}  // namespace platform
