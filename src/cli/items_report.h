// What the command line says on standard error about the items a run did not write as asked.
#pragma once

#include "core/extraction_worker.h"

namespace cli {

// Every failed item (the first 20, then how many more), then how many were passed over by rule;
// those are listed one by one only when `verbose`.
void PrintItemsNotWritten(const ExtractionOutcome& outcome, bool verbose);

// The files written under another name than their entry's: the first 20, then how many more.
// They are written and counted; the user would look for them under the first name.
void PrintItemsRenamed(const ExtractionOutcome& outcome);

}  // namespace cli
