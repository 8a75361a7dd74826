#pragma once
// The content library behind the content manager: our pool library (platform/swm).
#include "ContentMgr.h"

namespace zul {

class TSwmLibrary : public IContentLibrary {
 public:
  void SetAccessKey(const std::string& key) override;
  void SelectDirectory(const std::string& directory) override;
  void SelectPool(const std::string& name, const std::string& extension) override;
  std::string Read(const std::string& name, uint8_t mode, std::string& error) override;
  Presence HasItem(const std::string& name, std::string& error) override;
};

}  // namespace zul
