#include "platform/posix/class_registry_file.h"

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
  std::string_view rest = SkipBlanks(*text);
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  std::string_view word = rest.substr(0, end);
  *text = SkipBlanks(rest.substr(end));
  return word;
}

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c; }

std::u16string FoldedProgId(std::u16string_view progId) {
  std::u16string folded(progId);
  for (char16_t& c : folded) c = FoldAscii(c);
  return folded;
}

// ProgIDs in the file are UTF-8; a ProgID arrives as UTF-16.
std::u16string Widen(std::string_view utf8) {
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
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A file edited on Windows ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    registry.ParseLine(line);
  }
  return registry;
}

void ClassRegistryFile::ParseLine(std::string_view line) {
  std::string_view rest = line;
  std::string_view kind = TakeWord(&rest);
  if (kind.empty() || kind[0] == '#') return;
  if (kind == "progid") {
    std::string_view progId = TakeWord(&rest);
    CLSID clsid;
    if (progId.empty() || !ParseBracedGuid(TakeWord(&rest), &clsid)) return;
    if (!rest.empty() && rest[0] != '#') return;  // only a comment may follow
    classes_[FoldedProgId(Widen(progId))] = clsid;
    return;
  }
  if (kind != "inproc" && kind != "value") return;
  CLSID clsid;
  if (!ParseBracedGuid(TakeWord(&rest), &clsid)) return;
  if (kind == "inproc") {
    // The path runs to the end of the line and may hold blanks and '#'.
    if (!rest.empty()) servers_[KeyOf(clsid)] = std::string(rest);
    return;
  }
  std::string_view name = TakeWord(&rest);
  if (name.empty()) return;
  values_[{KeyOf(clsid), std::string(name)}] = std::string(rest);
}

ClassRegistryFile::ClassKey ClassRegistryFile::KeyOf(REFCLSID clsid) {
  return ClassKey(reinterpret_cast<const char*>(&clsid), sizeof clsid);
}

bool ClassRegistryFile::FindClass(std::u16string_view progId, CLSID* clsid) const {
  auto found = classes_.find(FoldedProgId(progId));
  if (found == classes_.end()) return false;
  *clsid = found->second;
  return true;
}

const std::string* ClassRegistryFile::FindServer(REFCLSID clsid) const {
  auto found = servers_.find(KeyOf(clsid));
  return found == servers_.end() ? nullptr : &found->second;
}

const std::string* ClassRegistryFile::FindValue(REFCLSID clsid, std::string_view name) const {
  auto found = values_.find(std::make_pair(KeyOf(clsid), std::string(name)));
  return found == values_.end() ? nullptr : &found->second;
}
