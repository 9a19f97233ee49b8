// The parsed contents of a class registry file (the format is in class_registry.h).
#ifndef TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_FILE_H_
#define TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_FILE_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com.h"

class ClassRegistryFile {
 public:
  // Reads the entries of `text`. Lines that are not one of the three entries are skipped, as a
  // registry ignores keys it does not know; a later entry for the same key replaces an earlier.
  static ClassRegistryFile Parse(std::string_view text);

  // False when the ProgID (compared case-insensitively in ASCII, as Windows does) is unknown.
  bool FindClass(std::u16string_view progId, CLSID* clsid) const;
  // Null when the class has no such entry.
  const std::string* FindServer(REFCLSID clsid) const;
  const std::string* FindValue(REFCLSID clsid, std::string_view name) const;

 private:
  using ClassKey = std::string;  // the 16 bytes of the identifier

  static ClassKey KeyOf(REFCLSID clsid);
  void ParseLine(std::string_view line);

  std::map<std::u16string, CLSID> classes_;  // by ProgID folded to lower case
  std::map<ClassKey, std::string> servers_;
  std::map<std::pair<ClassKey, std::string>, std::string, std::less<>> values_;
};

#endif  // TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_FILE_H_
