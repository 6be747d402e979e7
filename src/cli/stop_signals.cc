#include "cli/stop_signals.h"

#include <signal.h>

#include <atomic>

#include "platform/temp_file.h"

namespace cli {
namespace {

std::atomic<RunControl*> g_control{nullptr};
volatile sig_atomic_t g_caught = 0;
struct sigaction g_savedInt, g_savedTerm;

static_assert(std::atomic<RunControl*>::is_always_lock_free, "read in a signal handler");

void OnStopSignal(int signal) {
  if (g_caught != 0) {
    // Asked twice: the default action, now (the signal is blocked in here and arrives on return),
    // without leaving a named scratch file (a decrypted container) behind.
    platform::RemoveScratchNames();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  g_caught = signal;
  if (RunControl* control = g_control.load()) control->RequestStop();
}

}  // namespace

StopSignals::StopSignals(RunControl& control) {
  g_caught = 0;
  g_control.store(&control);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Both signals wait while the handler runs, so a SIGTERM right after a Ctrl-C is a second one.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = SA_RESTART;  // reads and writes of the run go on
  sigaction(SIGINT, &action, &g_savedInt);
  sigaction(SIGTERM, &action, &g_savedTerm);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &g_savedInt, nullptr);
  sigaction(SIGTERM, &g_savedTerm, nullptr);
  g_control.store(nullptr);
}

int StopSignals::Caught() const { return g_caught; }

int StoppedExitStatus(int signal) { return 128 + signal; }

}  // namespace cli
