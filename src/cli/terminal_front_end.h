// The worker's five operations on a terminal. The status text goes to standard error, rewritten
// in place, only when standard error is a terminal; the last text set is kept, since the run's
// final message is what the command answers. The twin question is answered by --twins, or asked
// on the terminal when standard input is one, and answered "no" otherwise.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/run_control.h"
#include "core/extraction_job.h"
#include "core/huawei_backup_handler.h"

namespace cli {

class TerminalFrontEnd {
 public:
  TerminalFrontEnd(std::shared_ptr<HuaweiBackupHandler> handler, bool otgBackup,
                   std::optional<bool> twinsAnswer);
  TerminalFrontEnd(const TerminalFrontEnd&) = delete;
  TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

  // The operations, bound to this object; it must outlive the run.
  ExtractionFrontEnd Operations();

  // The run the question waits in: once it is asked to stop, a question waiting for its answer
  // is answered "no".
  void SetRunControl(const RunControl* control) { m_control = control; }

  // The start message, drawn on the terminal like the meter's lines.
  void ShowStart(const std::string& text);
  void SetStatusText(const std::string& text);
  bool AskYesNo(const std::string& question);

  // Clears the status line from the terminal (when one was drawn) and answers the last text set,
  // without its line break.
  std::string FinishStatus();

 private:
  void DrawLocked(const std::string& text);

  std::shared_ptr<HuaweiBackupHandler> m_handler;
  bool m_otgBackup;
  std::optional<bool> m_twinsAnswer;
  const RunControl* m_control = nullptr;
  const bool m_statusOnTerminal;

  std::mutex m_mutex;  // the meter's thread and the worker both set the text
  std::string m_lastText;
  bool m_lineDrawn = false;
  bool m_asking = false;
};

}  // namespace cli
