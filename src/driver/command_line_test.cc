#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parse points into argv, so the arguments outlive it.
CommandLine Parse(const std::vector<std::string>& arguments) {
  static std::vector<std::string> kept;
  kept = arguments;
  kept.insert(kept.begin(), "tagsift");
  std::vector<char*> argv;
  for (std::string& argument : kept) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(kept.size()), argv.data());
}

std::string Text(const char* text) { return text == nullptr ? "(none)" : text; }

TEST(CommandLineTest, OptionsBeforeTheServerInAnyOrder) {
  struct Case {
    std::vector<std::string> arguments;
    bool utf8;
    bool invariant;
    const char* server;
    const char* output;
  };
  const Case cases[] = {
      {{"Vendor.Server"}, false, false, "Vendor.Server", nullptr},
      {{"--utf8", "Vendor.Server", "plant.txt"}, true, false, "Vendor.Server", "plant.txt"},
      {{"--invariant", "--utf8", "Vendor.Server"}, true, true, "Vendor.Server", nullptr},
      {{"--utf8", "--invariant", "{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}"},
       true,
       true,
       "{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}",
       nullptr},
      // `--` ends the options: what follows is the server, whatever it looks like.
      {{"--", "-x"}, false, false, "-x", nullptr},
      {{"--utf8", "--", "--invariant", "out.txt"}, true, false, "--invariant", "out.txt"},
      // After the server nothing is an option: the output file, then what is ignored.
      {{"Vendor.Server", "--utf8"}, false, false, "Vendor.Server", "--utf8"},
      {{"Vendor.Server", "my", "plant.txt"}, false, false, "Vendor.Server", "my"},
      // '/' begins no option but the help's.
      {{"/x"}, false, false, "/x", nullptr},
  };
  for (const Case& c : cases) {
    const CommandLine line = Parse(c.arguments);
    SCOPED_TRACE(c.arguments.front());
    ASSERT_EQ(line.request, Request::kExport);
    EXPECT_EQ(line.forms.utf8, c.utf8);
    EXPECT_EQ(line.forms.invariant, c.invariant);
    EXPECT_EQ(Text(line.server), Text(c.server));
    EXPECT_EQ(Text(line.output), Text(c.output));
  }
}

TEST(CommandLineTest, AnswersAndMistakes) {
  struct Case {
    std::vector<std::string> arguments;
    Request request;
  };
  const Case cases[] = {
      {{}, Request::kNoArgument},
      {{"--help"}, Request::kHelp},
      {{"-h", "out.txt"}, Request::kHelp},
      {{"/?"}, Request::kHelp},
      {{"--utf8", "--help"}, Request::kHelp},
      {{"--version"}, Request::kVersion},
      {{"-x"}, Request::kUsageError},
      {{"--bogus", "Vendor.Server"}, Request::kUsageError},
      {{"-"}, Request::kUsageError},
      {{"--HELP"}, Request::kUsageError},
      {{"--utf8=yes", "Vendor.Server"}, Request::kUsageError},
      {{"--utf8", "--utf8", "Vendor.Server"}, Request::kUsageError},
      {{"--utf8"}, Request::kUsageError},
      {{"--"}, Request::kUsageError},
      {{"--utf8", "--bogus", "--help"}, Request::kUsageError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    EXPECT_EQ(Parse(c.arguments).request, c.request);
  }
}

TEST(CommandLineTest, UsageLineAndHelpNameEveryOption) {
  EXPECT_EQ(UsageLine(), "Usage: tagsift opcserver [csvfile]\n");
  EXPECT_EQ(Synopsis(), "Usage: tagsift [--utf8] [--invariant] opcserver [csvfile]\n");
  const std::string help = OptionsHelp();
  for (const OptionEntry& option : kOptions) {
    EXPECT_NE(help.find(option.name), std::string::npos) << option.name;
  }
  std::size_t begin = 0;
  for (std::size_t end; (end = help.find('\n', begin)) != std::string::npos; begin = end + 1) {
    EXPECT_LE(end - begin, 80u) << help.substr(begin, end - begin);
  }
}

}  // namespace
