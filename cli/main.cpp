// pelmo-batch: renames a chosen set of files in one folder from the command line, with the same
// engine and the same names as the window.
#include <iostream>
#include <string>
#include <vector>

#include "batch.h"
#include "options.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int Main(const std::vector<std::string>& args) {
  using pelmo::cli::ParsedCommandLine;
  const ParsedCommandLine parsed = pelmo::cli::ParseCommandLine(args);
  switch (parsed.kind) {
    case ParsedCommandLine::Kind::kHelp:
      std::cout << pelmo::cli::HelpText();
      return pelmo::cli::kExitDone;
    case ParsedCommandLine::Kind::kVersion:
      std::cout << "pelmo-batch " << PELMO_VERSION << '\n';
      return pelmo::cli::kExitDone;
    case ParsedCommandLine::Kind::kUsageError:
      std::cerr << "pelmo-batch: " << parsed.error << "（--help で使い方を表示します）\n";
      return pelmo::cli::kExitUsage;
    case ParsedCommandLine::Kind::kRun:
      break;
  }
  return pelmo::cli::RunBatch(parsed.options, std::cin, std::cout, std::cerr);
}

}  // namespace

#ifdef _WIN32
// Arguments and messages are UTF-8 inside the program, as the engine's names are.
int wmain(int argc, wchar_t* argv[]) {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    if (length > 1)
      WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), length, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  return Main(args);
}
#else
int main(int argc, char* argv[]) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
