/*
 * Parses a configure entry's XML into the name-to-text map that CLabelMap answers lookups from. It
 * walks every element of the document, depth first.
 */
#include "config/LabelSource.h"

#include <tinyxml2.h>

namespace {

// Each element's children are visited before its next sibling, so labels are met in document order
// and emplace keeps the first text of a name. A Label without "name" is skipped, and one without
// "text" maps to "".
void CollectLabels(const tinyxml2::XMLElement* pElement, std::map<std::string, std::string>& mapLabels) {
    for (; pElement; pElement = pElement->NextSiblingElement()) {
        if (std::string_view(pElement->Name()) == "Label") {
            if (const char* pszName = pElement->Attribute("name")) {
                const char* pszText = pElement->Attribute("text");
                mapLabels.emplace(pszName, pszText ? pszText : "");
            }
        }
        CollectLabels(pElement->FirstChildElement(), mapLabels);
    }
}

}  // namespace

bool CLabelMap::Parse(std::string_view xmlBytes) {
    // The map is cleared first so that a failed parse leaves no labels behind.
    m_mapLabels.clear();
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xmlBytes.data(), xmlBytes.size()) != tinyxml2::XML_SUCCESS)
        return false;
    CollectLabels(doc.RootElement(), m_mapLabels);
    return true;
}

std::optional<std::string> CLabelMap::GetLabelText(const std::string& strName) const {
    auto it = m_mapLabels.find(strName);
    if (it == m_mapLabels.end())
        return std::nullopt;
    return it->second;
}
