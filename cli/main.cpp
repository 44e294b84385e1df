// pelmo-batch: renames a chosen set of files in one folder from the command line, with the same
// engine and the same names as the window.
#include <string>
#include <vector>

#include "batch.h"
#include "console.h"
#include "options.h"

#ifdef _WIN32
#include "text.h"
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

int Main(const std::vector<std::string>& args) {
#ifdef __GLIBC__
  // A large job's tables (the listing, the plan's indexes) each go back to the system as soon as
  // they are dropped, instead of staying resident beside the next stage's.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  using pelmo::cli::ParsedCommandLine;
  pelmo::cli::StandardStreams streams;
  const ParsedCommandLine parsed = pelmo::cli::ParseCommandLine(args);
  switch (parsed.kind) {
    case ParsedCommandLine::Kind::kHelp:
      streams.out() << pelmo::cli::HelpText();
      return pelmo::cli::kExitDone;
    case ParsedCommandLine::Kind::kVersion:
      streams.out() << "pelmo-batch " << PELMO_VERSION << '\n';
      return pelmo::cli::kExitDone;
    case ParsedCommandLine::Kind::kUsageError:
      streams.err() << "pelmo-batch: " << parsed.error << "（--help で使い方を表示します）\n";
      return pelmo::cli::kExitUsage;
    case ParsedCommandLine::Kind::kRun:
      break;
  }
  return pelmo::cli::RunBatch(parsed.options, streams.in(), streams.out(), streams.err());
}

}  // namespace

#ifdef _WIN32
// The arguments as Windows gives them, in UTF-16 (never through the ANSI code page, which would
// turn names of other scripts into "?"), and UTF-8 inside the program, as the engine's names are.
int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(pelmo::detail::Utf8Text(argv[i]));
  return Main(args);
}
#else
int main(int argc, char* argv[]) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
