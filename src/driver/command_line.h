// The command line: `tagsift [--utf8] [--invariant] opcserver [csvfile]`, and the answers that
// take the server's place (`--help`, `--version`).
//
// Options stand before the server argument, in any order, each at most once; `--` ends them. A
// ProgID never begins with '-', so an argument that does, before the server, is an option or a
// mistake. After the server the first argument is the output file and the rest are ignored,
// whatever they look like.
#ifndef TAGSIFT_DRIVER_COMMAND_LINE_H_
#define TAGSIFT_DRIVER_COMMAND_LINE_H_

#include <string>

// The forms in which the table's texts are written; both off is the table's standard byte form.
struct TableForms {
  // --utf8: texts as UTF-8 after a byte-order mark, a tab or line break inside a text as a space.
  bool utf8 = false;
  // --invariant: numbers, currency and dates the same whatever the regional settings.
  bool invariant = false;
};

// What the command line asks for.
enum class Request {
  kExport,      // the table of `server`
  kHelp,        // --help, -h, /?
  kVersion,     // --version
  kNoArgument,  // nothing at all: the usage line on standard output
  kUsageError,  // an unknown or repeated option, or no server after the options: the usage
                // line on standard error
};

struct CommandLine {
  Request request = Request::kNoArgument;
  TableForms forms;
  const char* server = nullptr;  // kExport only
  const char* output = nullptr;  // the output file; null: standard output
};

// One option: every spelling of it, its line in the help and, for a form of the table, the flag
// that it sets (null for an answer, which takes the server's place).
struct OptionEntry {
  const char* name;
  const char* other_names;  // for the help ("-h, /?"), or null
  const char* help;         // at most 62 characters, so that the help's lines fit 80 columns
  bool TableForms::*form;
  Request answer;
};

// Every option, in the order the usage line and the help show them.
inline constexpr OptionEntry kOptions[] = {
    {"--utf8", nullptr, "texts as UTF-8 after a byte-order mark; tab, CR, LF as a space",
     &TableForms::utf8, Request::kExport},
    {"--invariant", nullptr, "numbers with '.', dates as 2023-03-15 14:30:00, in any locale",
     &TableForms::invariant, Request::kExport},
    {"--help", "-h, /?", "this text", nullptr, Request::kHelp},
    {"--version", nullptr, "the version", nullptr, Request::kVersion},
};

// The arguments after the program name (`argv[1]` to `argv[argc - 1]`). The returned pointers
// point into `argv`.
CommandLine ParseCommandLine(int argc, char** argv);

// "Usage: tagsift opcserver [csvfile]" and a line feed: the usage line of a run without an
// argument or with a mistake in its options: the tool's fixed line, which the help completes.
std::string UsageLine();

// "Usage: tagsift [--utf8] [--invariant] opcserver [csvfile]" and a line feed: the first line of
// the help, with every form of the table.
std::string Synopsis();

// One line per option: its names and its help line.
std::string OptionsHelp();

#endif  // TAGSIFT_DRIVER_COMMAND_LINE_H_
