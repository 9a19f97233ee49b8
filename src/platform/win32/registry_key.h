// RegistryKey: the holder of an open Windows registry key, closed when the holder goes.
#ifndef TAGSIFT_PLATFORM_WIN32_REGISTRY_KEY_H_
#define TAGSIFT_PLATFORM_WIN32_REGISTRY_KEY_H_

#include "platform/com.h"

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }
  // For RegOpenKeyExW and RegCreateKeyExW; the holder must be empty.
  HKEY* Receive() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

#endif  // TAGSIFT_PLATFORM_WIN32_REGISTRY_KEY_H_
