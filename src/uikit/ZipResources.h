#pragma once
// The skin archive as the kit's resource source: the platform's ZIP reader, read from memory.

#include <memory>

#include "platform/ZipArchive.h"
#include "uikit/ResourceProvider.h"

namespace uikit {

class CZipResources : public IResourceProvider {
  public:
    explicit CZipResources(std::shared_ptr<const platform::CZipArchive> pArchive)
        : m_pArchive(std::move(pArchive)) {}
    bool ReadResource(const std::string& name, std::string& bytes) const override;

  private:
    std::shared_ptr<const platform::CZipArchive> m_pArchive;
};

}  // namespace uikit
