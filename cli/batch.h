// pelmo-batch's work: the job built exactly as the window builds it, then the dry run, the list
// file or the renaming run.
#pragma once

#include <iosfwd>

#include "options.h"

namespace pelmo::cli {

// Exit statuses of pelmo-batch.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;  // a step failed, or the folder or a name is wrong
inline constexpr int kExitUsage = 2;   // the command line cannot be used

// Carries out what the options ask, reading answers from in and writing the plan to out and
// every message to err. Nothing on disk is touched before the folder and every name are found
// to be right.
int RunBatch(const Options& options, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace pelmo::cli
