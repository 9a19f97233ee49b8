#include "driver/command_line.h"

#include <cstring>

namespace {

// The help's column of option names: "--help, -h, /?" and two blanks after it.
constexpr std::size_t kNamesWidth = 18;

bool Spells(const OptionEntry& option, const char* argument) {
  if (std::strcmp(option.name, argument) == 0) return true;
  if (option.other_names == nullptr) return false;
  // The other spellings are listed for the help as "-h, /?".
  const std::size_t length = std::strlen(argument);
  for (const char* at = option.other_names; *at != '\0';) {
    const char* end = std::strchr(at, ',');
    if (end == nullptr) end = at + std::strlen(at);
    if (static_cast<std::size_t>(end - at) == length && std::strncmp(at, argument, length) == 0) {
      return true;
    }
    at = *end == ',' ? end + 2 : end;
  }
  return false;
}

const OptionEntry* FindOption(const char* argument) {
  for (const OptionEntry& option : kOptions) {
    if (Spells(option, argument)) return &option;
  }
  return nullptr;
}

// "/?" is the one option that does not begin with '-': Windows' own spelling of the help.
bool LooksLikeOption(const char* argument) {
  return argument[0] == '-' || std::strcmp(argument, "/?") == 0;
}

CommandLine Answer(Request request) {
  CommandLine line;
  line.request = request;
  return line;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  if (argc < 2) return Answer(Request::kNoArgument);
  CommandLine line;
  int next = 1;
  for (; next < argc && LooksLikeOption(argv[next]); ++next) {
    if (std::strcmp(argv[next], "--") == 0) {
      ++next;
      break;
    }
    const OptionEntry* option = FindOption(argv[next]);
    if (option == nullptr) return Answer(Request::kUsageError);
    if (option->form == nullptr) return Answer(option->answer);
    bool& flag = line.forms.*(option->form);
    if (flag) return Answer(Request::kUsageError);
    flag = true;
  }
  if (next >= argc) return Answer(Request::kUsageError);
  line.request = Request::kExport;
  line.server = argv[next];
  if (next + 1 < argc) line.output = argv[next + 1];
  return line;
}

std::string UsageLine() { return "Usage: tagsift opcserver [csvfile]\n"; }

std::string Synopsis() {
  std::string line = "Usage: tagsift";
  for (const OptionEntry& option : kOptions) {
    if (option.form != nullptr) line += std::string(" [") + option.name + "]";
  }
  return line + " opcserver [csvfile]\n";
}

std::string OptionsHelp() {
  std::string text;
  for (const OptionEntry& option : kOptions) {
    std::string names = std::string("  ") + option.name;
    if (option.other_names != nullptr) names += std::string(", ") + option.other_names;
    names.resize(kNamesWidth, ' ');
    text += names + option.help + "\n";
  }
  return text;
}
