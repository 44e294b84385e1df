// The options that pelmo-batch --help lists are the options of its manual page and of its bash
// and zsh completion, no more and no fewer.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "batch_process.h"

namespace pelmo {
namespace {

using Names = std::set<std::string>;

std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every -x and --name in text.
Names OptionNames(const std::string& text) {
  static const std::regex kOption(R"((^|[^A-Za-z0-9-])(--?[A-Za-z][A-Za-z-]*))");
  Names names;
  for (std::sregex_iterator it(text.begin(), text.end(), kOption), end; it != end; ++it) {
    names.insert((*it)[2].str());
  }
  return names;
}

// The options of --help: the first column of its option lines (those that begin with blanks and
// a dash), up to the gap before their explanation.
Names HelpOptions(const std::string& help) {
  Names names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start == 0 || line[start] != '-') continue;
    const std::size_t gap = line.find("  ", start);
    const Names here =
        OptionNames(line.substr(start, gap == std::string::npos ? gap : gap - start));
    names.insert(here.begin(), here.end());
  }
  return names;
}

// The options of the manual page: the tag lines of its OPTIONS section (the line after each
// .TP), with roff's escaped minus signs and font changes read as plain text.
Names ManPageOptions(std::string page) {
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  const std::size_t start = page.find("\n.SH OPTIONS\n");
  EXPECT_NE(start, std::string::npos);
  const std::size_t end = page.find("\n.SH ", start + 1);
  std::istringstream lines(page.substr(start, end == std::string::npos ? end : end - start));
  Names names;
  bool tag_next = false;
  for (std::string line; std::getline(lines, line);) {
    if (tag_next) {
      const Names here = OptionNames(line);
      names.insert(here.begin(), here.end());
    }
    tag_next = line == ".TP";
  }
  return names;
}

// The options the bash completion offers: the words of its options list.
Names BashOptions(const std::string& script) {
  std::smatch list;
  EXPECT_TRUE(std::regex_search(script, list, std::regex(R"re(local options="([^"]*)")re")));
  return OptionNames(list[1].str());
}

// The options the zsh completion offers: those named in the words it hands to _arguments, at
// the start of such a word or inside its braces, never the ones its exclusion lists name.
Names ZshOptions(const std::string& script) {
  static const std::regex kOptionWord(R"((\)|\{|,)(--?[A-Za-z][A-Za-z-]*)[+=]?(?=[\['},]))");
  Names names;
  for (std::sregex_iterator it(script.begin(), script.end(), kOptionWord), end; it != end; ++it) {
    names.insert((*it)[2].str());
  }
  return names;
}

class DocumentedOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::ProcessResult result = testing::RunProcess(PELMO_BATCH_PATH, {"--help"});
    ASSERT_EQ(result.status, 0);
    help_ = HelpOptions(result.out);
    // The options that the program reads, as a floor: a help text that lost its lines would
    // agree with an empty page.
    for (const char* option : {"-p", "--prefix", "-s", "--start", "--delete-old", "--keep-old",
                               "-t", "--txt", "--pairs", "--by-time", "-n", "--dry-run",
                               "--save-list", "--undo", "--recover", "-h", "--help", "--version"})
      ASSERT_TRUE(help_.count(option)) << option;
  }

  Names help_;
};

TEST_F(DocumentedOptionsTest, TheManualPageListsEveryOptionOfHelp) {
  EXPECT_EQ(ManPageOptions(ReadText(PELMO_BATCH_MAN_PAGE)), help_);
}

TEST_F(DocumentedOptionsTest, TheBashCompletionOffersEveryOptionOfHelp) {
  EXPECT_EQ(BashOptions(ReadText(PELMO_BATCH_BASH_COMPLETION)), help_);
}

TEST_F(DocumentedOptionsTest, TheZshCompletionOffersEveryOptionOfHelp) {
  EXPECT_EQ(ZshOptions(ReadText(PELMO_BATCH_ZSH_COMPLETION)), help_);
}

}  // namespace
}  // namespace pelmo
