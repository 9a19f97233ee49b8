/*
 * Turns the text of a server key into candidate file names. A DLL's text gives at most one name,
 * without its quotes; a command line is either cut at its quotes or tried at successive blanks,
 * shortest cut first.
 */
#include "servers_list/server_file.h"

namespace {

bool IsBlank(OLECHAR unit) { return unit == ' ' || unit == '\t'; }

// The last part of a path has an extension when a dot follows its last separator.
bool HasExtension(const OleString& name) {
  const std::size_t dot = name.find_last_of(OLECHAR('.'));
  const std::size_t separator = name.find_last_of(OLESTR("\\/"));
  // In "C:\V.1\s" the dot at 4 comes before the separator at 6, so there is no extension.
  return dot != OleString::npos && (separator == OleString::npos || dot > separator);
}

void AddProgramName(OleString name, std::vector<OleString>* names) {
  if (name.empty()) return;
  if (!HasExtension(name)) names->push_back(name + OLESTR(".exe"));
  names->push_back(std::move(name));
}

OleString Unquoted(const OleString& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

std::vector<OleString> WindowsServerFileNames(ClassServer::Kind kind, const OleString& text) {
  std::vector<OleString> names;
  if (kind == ClassServer::Kind::kInProcess) {
    if (!Unquoted(text).empty()) names.push_back(Unquoted(text));
    return names;
  }
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  if (start < text.size() && text[start] == '"') {
    const std::size_t end = text.find(OLECHAR('"'), start + 1);
    // Without a closing quote `end` is npos, and as a count that takes the rest of the text.
    AddProgramName(text.substr(start + 1, end == OleString::npos ? end : end - start - 1), &names);
    return names;
  }
  for (std::size_t end = start; end <= text.size(); ++end) {
    // Only the first blank of a run ends a candidate: "C:\a  b" is cut at 4 and 7, not at 5.
    if (end == text.size() || (IsBlank(text[end]) && end > start && !IsBlank(text[end - 1]))) {
      AddProgramName(text.substr(start, end - start), &names);
    }
  }
  return names;
}
