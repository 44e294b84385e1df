// The journal of runs: undo of the last run and repair of an interrupted one.
#include <cstdlib>

#include "engine.h"

namespace pelmo {

std::filesystem::path JournalFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
    return std::filesystem::path(state) / "pelmo";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".local" / "state" / "pelmo";
}

LastRunState LookAtLastRun(const std::filesystem::path&) { return {}; }

Repair RepairInterruptedRun(const std::filesystem::path&) { return {}; }

std::vector<PlannedEntry> PlanUndo(const std::filesystem::path&) { return {}; }

Outcome UndoLastRun(const std::filesystem::path&) {
  Outcome outcome;
  outcome.failed = true;
  outcome.details.push_back({Status::kNothingToUndo, {}, {}, {}});
  outcome.problems.push_back(ProblemLine(outcome.details.back()));
  return outcome;
}

}  // namespace pelmo
