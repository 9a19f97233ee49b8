/*
 * Turns the registry text into lookup tables and answers queries from them. Parse hands the text
 * line by line to ParseLine, which files each well-formed entry under a folded ProgID or the raw
 * bytes of a CLSID, and then builds the class-to-ProgID index once the last line is in. The const
 * query methods then read those tables. Single-text lookups return pointers into the tables, which
 * last no longer than the registry object, while list queries return copies.
 */
#include "platform/posix/class_registry_file.h"

#include <algorithm>
#include <cstring>

#include "platform/posix/com_internal.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return text.substr(start);
}

// Splits off the first word of `*text`, leaving in `*text` what follows the blanks after it.
std::string_view TakeWord(std::string_view* text) {
  // At the end of the text the word comes back empty, which is how callers notice a missing field.
  std::string_view rest = SkipBlanks(*text);
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  std::string_view word = rest.substr(0, end);
  *text = SkipBlanks(rest.substr(end));
  return word;
}

// Letters outside A to Z pass unchanged, so ProgIDs that differ in the case of an accented letter
// stay distinct.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c; }

// Key names, like ProgIDs, are compared case-insensitively in ASCII.
std::string FoldedKeyName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::u16string FoldedProgId(std::u16string_view progId) {
  std::u16string folded(progId);
  for (char16_t& c : folded) c = FoldAscii(c);
  return folded;
}

// ProgIDs in the file are UTF-8; a ProgID arrives as UTF-16.
std::u16string Widen(std::string_view utf8) {
  // The first call measures and the second fills. With an explicit byte count no NUL is counted,
  // and a length of zero or less yields an empty string.
  int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(length > 0 ? length : 0), u'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
  }
  return wide;
}

}  // namespace

ClassRegistryFile ClassRegistryFile::Parse(std::string_view text) {
  ClassRegistryFile registry;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // For a last line without LF, `end` is npos, so substr takes all that remains and the next
    // statement empties `text`, ending the loop.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A file edited on Windows ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    registry.ParseLine(line);
  }
  // This has to wait for the last line, since a later progid line can still move a ProgID to
  // another class.
  registry.IndexProgIds();
  return registry;
}

// A class's ProgID is looked up once per listed class: by map, not by a search of all ProgIDs.
void ClassRegistryFile::IndexProgIds() {
  std::map<ClassKey, const ProgIdEntry*> first;
  for (const auto& [folded, entry] : classes_) {
    // A class seen for the first time gets a null pointer here. The reference lets the next line
    // write into the map, so of ProgIDs with orders 0 and 3 for one class, 0 stays whichever is
    // visited first.
    const ProgIdEntry*& known = first[KeyOf(entry.clsid)];
    if (known == nullptr || entry.order < known->order) known = &entry;
  }
  // The spelling is copied, so the finished index holds no pointers into `classes_`.
  for (const auto& [key, entry] : first) prog_ids_.emplace(key, entry->spelling);
}

bool ClassRegistryFile::ParseProgIdKey(std::string_view rest) {
  std::string_view progId = TakeWord(&rest);
  std::string_view name = TakeWord(&rest);
  if (progId.empty() || name.empty() || (!rest.empty() && rest[0] != '#')) return false;
  // The ProgID need not be known yet: ProgIdsWithKey joins the two tables at lookup, so a
  // progidkey line may precede its progid line.
  prog_id_keys_[FoldedKeyName(name)].insert(FoldedProgId(Widen(progId)));
  return true;
}

// A malformed line returns before it changes a table, so it leaves no half-made entry.
void ClassRegistryFile::ParseLine(std::string_view line) {
  std::string_view rest = line;
  std::string_view kind = TakeWord(&rest);
  if (kind.empty() || kind[0] == '#') return;
  if (kind == "progidkey") {
    ParseProgIdKey(rest);
    return;
  }
  if (kind == "progid") {
    std::string_view progId = TakeWord(&rest);
    CLSID clsid;
    if (progId.empty() || !ParseBracedGuid(TakeWord(&rest), &clsid)) return;
    if (!rest.empty() && rest[0] != '#') return;  // only a comment may follow
    const std::u16string spelling = Widen(progId);
    // The size is taken before insertion, so it numbers distinct ProgIDs from 0. After A.B, C.D
    // and a.b, the third line finds the first entry: it keeps order 0 and the spelling A.B, and
    // takes the new class.
    auto [entry, added] =
        classes_.try_emplace(FoldedProgId(spelling), ProgIdEntry{clsid, spelling, classes_.size()});
    if (!added) entry->second.clsid = clsid;
    named_.insert(KeyOf(clsid));
    return;
  }
  if (kind != "inproc" && kind != "value" && kind != "description" && kind != "category") return;
  CLSID clsid;
  if (!ParseBracedGuid(TakeWord(&rest), &clsid)) return;
  const ClassKey key = KeyOf(clsid);
  if (kind == "category") {
    CATID category;
    if (!ParseBracedGuid(TakeWord(&rest), &category)) return;
    if (!rest.empty() && rest[0] != '#') return;
    std::vector<CATID>& list = categories_[key];
    for (const CATID& known : list) {
      // Returning here skips `named_`, which the first such line has already filled.
      if (known == category) return;
    }
    list.push_back(category);
  } else if (kind == "inproc") {
    // The path runs to the end of the line and may hold blanks and '#'.
    if (rest.empty()) return;
    servers_[key] = std::string(rest);
  } else if (kind == "description") {
    // Unlike a server path, an empty description is stored, so a lookup finds an empty string, not
    // null.
    descriptions_[key] = std::string(rest);
  } else {
    std::string_view name = TakeWord(&rest);
    if (name.empty()) return;
    // The name keeps its case, so FindValue needs the exact spelling.
    values_[{key, std::string(name)}] = std::string(rest);
  }
  named_.insert(key);
}

ClassRegistryFile::ClassKey ClassRegistryFile::KeyOf(REFCLSID clsid) {
  // The explicit size matters: a CLSID may contain zero bytes, which would otherwise cut the key
  // short.
  return ClassKey(reinterpret_cast<const char*>(&clsid), sizeof clsid);
}

// Reverses KeyOf, and relies on the key holding a full CLSID's bytes.
CLSID ClassRegistryFile::ClassOf(const ClassKey& key) {
  CLSID clsid;
  std::memcpy(&clsid, key.data(), sizeof clsid);
  return clsid;
}

// Leaves `*clsid` untouched when the ProgID is unknown.
bool ClassRegistryFile::FindClass(std::u16string_view progId, CLSID* clsid) const {
  auto found = classes_.find(FoldedProgId(progId));
  if (found == classes_.end()) return false;
  *clsid = found->second.clsid;
  return true;
}

const std::u16string* ClassRegistryFile::FindProgId(REFCLSID clsid) const {
  auto found = prog_ids_.find(KeyOf(clsid));
  return found == prog_ids_.end() ? nullptr : &found->second;
}

std::vector<std::pair<std::u16string, CLSID>> ClassRegistryFile::ProgIdsWithKey(
    std::string_view key) const {
  std::vector<const ProgIdEntry*> entries;
  auto named = prog_id_keys_.find(FoldedKeyName(key));
  if (named != prog_id_keys_.end()) {
    for (const std::u16string& folded : named->second) {
      auto found = classes_.find(folded);
      // A ProgID with a key but no progid line leads to no class and is left out.
      if (found != classes_.end()) entries.push_back(&found->second);
    }
  }
  // Restores the order in which the ProgIDs first appeared in the file. No two entries share an
  // order, so ties cannot arise.
  std::sort(entries.begin(), entries.end(),
            [](const ProgIdEntry* a, const ProgIdEntry* b) { return a->order < b->order; });
  std::vector<std::pair<std::u16string, CLSID>> listed;
  for (const ProgIdEntry* entry : entries) listed.emplace_back(entry->spelling, entry->clsid);
  return listed;
}

const std::string* ClassRegistryFile::FindDescription(REFCLSID clsid) const {
  auto found = descriptions_.find(KeyOf(clsid));
  return found == descriptions_.end() ? nullptr : &found->second;
}

std::vector<CATID> ClassRegistryFile::ImplementedCategories(REFCLSID clsid) const {
  auto found = categories_.find(KeyOf(clsid));
  return found == categories_.end() ? std::vector<CATID>() : found->second;
}

std::vector<CLSID> ClassRegistryFile::ClassesImplementing(ULONG count,
                                                          const CATID* categories) const {
  std::vector<CLSID> classes;
  for (const ClassKey& key : named_) {
    // A count of -1 selects all the named classes without reading `categories`, even those with no
    // category. A count of 0 selects none.
    bool wanted = count == static_cast<ULONG>(-1);
    auto found = categories_.find(key);
    // One match is enough: a class with any of the requested categories is listed, and once,
    // however many match.
    for (ULONG i = 0; !wanted && found != categories_.end() && i < count; ++i) {
      for (const CATID& implemented : found->second) {
        if (implemented == categories[i]) wanted = true;
      }
    }
    if (wanted) classes.push_back(ClassOf(key));
  }
  return classes;
}

const std::string* ClassRegistryFile::FindServer(REFCLSID clsid) const {
  auto found = servers_.find(KeyOf(clsid));
  return found == servers_.end() ? nullptr : &found->second;
}

const std::string* ClassRegistryFile::FindValue(REFCLSID clsid, std::string_view name) const {
  auto found = values_.find(std::make_pair(KeyOf(clsid), std::string(name)));
  return found == values_.end() ? nullptr : &found->second;
}
