// Ctrl-C and SIGTERM during an extraction: the first one asks the run to stop after the file
// being written, so that only whole files stay on disk and the command can still say how many;
// a second one ends the process at once, by the signal's own default action.
#pragma once

#include "base/run_control.h"

namespace cli {

// While one lives, SIGINT and SIGTERM go to the run's control. One at a time.
class StopSignals {
 public:
  explicit StopSignals(RunControl& control);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked for the stop, or 0.
  int Caught() const;
};

// The exit status of a command stopped by the signal: 128 + its number (130 for SIGINT, 143 for
// SIGTERM), as a shell reports a command the signal ended.
int StoppedExitStatus(int signal);

}  // namespace cli
