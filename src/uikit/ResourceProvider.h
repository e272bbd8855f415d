#pragma once
// Where skin files come from: the in-memory skin archive, a folder on disk, or strings in tests.
// Names are written with "\" or "/" alike and compared without regard to case.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace uikit {

class IResourceProvider {
  public:
    virtual ~IResourceProvider() = default;
    // Fills bytes with the file's content; false when there is no such file.
    virtual bool ReadResource(const std::string& name, std::string& bytes) const = 0;
};

// "Skin\\Btn.PNG" -> "skin/btn.png": the form names are compared in.
std::string NormaliseResourceName(const std::string& name);

// Files held in memory (tests, the unpacked skin archive).
class CMemoryResources : public IResourceProvider {
  public:
    void Add(const std::string& name, std::string bytes);
    bool ReadResource(const std::string& name, std::string& bytes) const override;

  private:
    std::map<std::string, std::string> m_files;
};

// Files below a folder on disk (the preview command reads a skin folder this way).
class CFolderResources : public IResourceProvider {
  public:
    explicit CFolderResources(std::string root);
    bool ReadResource(const std::string& name, std::string& bytes) const override;

  private:
    void Index() const;
    std::string m_root;
    mutable std::once_flag m_indexed;
    mutable std::map<std::string, std::string> m_paths;  // normalised name -> real path
};

}  // namespace uikit
