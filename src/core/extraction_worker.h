// The extraction worker: runs one ExtractionJob on its own thread, from locating the module to
// the final count, and talks to its front end only through the job's five operations.
#pragma once

#include <string>

#include "core/extraction_job.h"

// Runs the job on the calling thread (the body of the worker thread).
void RunExtraction(ExtractionJob job);

// Starts RunExtraction on a new detached thread. When the thread cannot be started, answers
// false with a message in `error` (ANSI code page) and the start control is enabled again.
bool StartExtraction(ExtractionJob job, std::string* error);
