#include "uikit/ZipResources.h"

namespace uikit {

bool CZipResources::ReadResource(const std::string& name, std::string& bytes) const {
    if (!m_pArchive)
        return false;
    // Names inside the archive carry no leading "./" or "/".
    auto text = m_pArchive->ReadText(NormaliseResourceName(name));
    if (!text)
        return false;
    bytes = std::move(*text);
    return true;
}

}  // namespace uikit
