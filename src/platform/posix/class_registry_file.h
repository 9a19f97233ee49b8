// The parsed contents of a class registry file (the format is in class_registry.h).
#ifndef TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_FILE_H_
#define TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_FILE_H_

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com.h"

class ClassRegistryFile {
 public:
  // Reads the entries of `text`. Lines that are not one of the entries are skipped, as a
  // registry ignores keys it does not know; a later entry for the same key replaces an earlier.
  static ClassRegistryFile Parse(std::string_view text);

  // False when the ProgID (compared case-insensitively in ASCII, as Windows does) is unknown.
  bool FindClass(std::u16string_view progId, CLSID* clsid) const;
  // The ProgID of the class as the file spells it: of the ProgIDs that lead to the class, the one
  // whose entry came first. Null when none leads to it.
  const std::u16string* FindProgId(REFCLSID clsid) const;
  // Null when the class has no such entry.
  const std::string* FindServer(REFCLSID clsid) const;
  const std::string* FindValue(REFCLSID clsid, std::string_view name) const;
  const std::string* FindDescription(REFCLSID clsid) const;

  // The categories the class implements, in the order of their first entries.
  std::vector<CATID> ImplementedCategories(REFCLSID clsid) const;
  // The ProgIDs with a `progidkey` entry for `key` (both compared case-insensitively in ASCII)
  // that lead to a class, as the file spells them, in the order of their first entries.
  std::vector<std::pair<std::u16string, CLSID>> ProgIdsWithKey(std::string_view key) const;
  // The classes that implement at least one of `categories`, every class that the file names
  // when `count` is (ULONG)-1; in the order of their identifiers' bytes.
  std::vector<CLSID> ClassesImplementing(ULONG count, const CATID* categories) const;

 private:
  using ClassKey = std::string;  // the 16 bytes of the identifier

  struct ProgIdEntry {
    CLSID clsid;
    std::u16string spelling;
    std::size_t order;  // of the ProgID's first entry
  };

  static ClassKey KeyOf(REFCLSID clsid);
  static CLSID ClassOf(const ClassKey& key);
  void ParseLine(std::string_view line);
  bool ParseProgIdKey(std::string_view rest);
  void IndexProgIds();

  std::map<std::u16string, ProgIdEntry> classes_;  // by ProgID folded to lower case
  std::map<ClassKey, std::u16string> prog_ids_;    // each class's ProgID, once parsed
  // The ProgIDs (folded) that have a key below them, by the key's name (folded).
  std::map<std::string, std::set<std::u16string>, std::less<>> prog_id_keys_;
  std::map<ClassKey, std::string> servers_;
  std::map<std::pair<ClassKey, std::string>, std::string, std::less<>> values_;
  std::map<ClassKey, std::string> descriptions_;
  std::map<ClassKey, std::vector<CATID>> categories_;
  std::set<ClassKey> named_;  // every class that some entry names
};

#endif  // TAGSIFT_PLATFORM_POSIX_CLASS_REGISTRY_FILE_H_
