// Starting another program, and asking whether a file is there to be started. Tests hand the
// version window a starter of their own.
#pragma once

#include <QString>

class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;

  // Whether path names an existing ordinary file: not a folder, not hidden.
  virtual bool FileExists(const QString& path) const = 0;
  // Starts the program at path, with no arguments and no shell in between, in a window of its
  // own; false when it could not be started.
  virtual bool Start(const QString& program) = 0;
};

// The starter of the system the program runs on.
ProgramStarter& SystemProgramStarter();
