// What the command line says on standard error about the items a run did not write.
#pragma once

#include "core/extraction_worker.h"

namespace cli {

// Every failed item (the first 20, then how many more), then how many were passed over by rule;
// those are listed one by one only when `verbose`.
void PrintItemsNotWritten(const ExtractionOutcome& outcome, bool verbose);

}  // namespace cli
