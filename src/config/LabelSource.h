#pragma once
// Where the product record reads its configure labels: a label found by name gives its current text.
// The skin's configure entry supplies them as a map today; the main window may answer from its own
// control tree instead.

#include <map>
#include <optional>
#include <string>
#include <string_view>

class ILabelSource {
  public:
    virtual ~ILabelSource() = default;
    // The label's text, or nothing when there is no label of that name.
    virtual std::optional<std::string> GetLabelText(const std::string& strName) const = 0;
};

// Labels parsed from a configure entry: every Label element with a "name" attribute, anywhere in the
// document; the first of a name wins, as a lookup in a control tree would find it. A Label without
// a "text" attribute has the empty text.
class CLabelMap final : public ILabelSource {
  public:
    // False (and no labels) when the bytes are not a well-formed XML document.
    bool Parse(std::string_view xmlBytes);
    void Set(const std::string& strName, const std::string& strText) { m_mapLabels[strName] = strText; }
    void Erase(const std::string& strName) { m_mapLabels.erase(strName); }
    std::optional<std::string> GetLabelText(const std::string& strName) const override;
    size_t Size() const { return m_mapLabels.size(); }

  private:
    std::map<std::string, std::string> m_mapLabels;
};
