// Keeping the password out of places other than the process's own memory: core dumps, the
// environment that /proc/PID/environ shows, and memory given back after use.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Makes the process non-dumpable (prctl PR_SET_DUMPABLE 0: no core dump, no ptrace attach by
// other processes of the user) and sets its core size limit to 0. Call it before the first
// password is read. The I/O counters file is opened first: once the process is non-dumpable its
// /proc entries belong to root, and a user could no longer open it.
void ProtectProcessSecrets();

// The value of the environment variable, removed from the environment: the "NAME=value" bytes
// are overwritten where they lie (the start-up environment block that /proc/PID/environ shows),
// and the name unset. False, with *value cleared, when it is not set.
bool TakeEnvironmentVariable(const char* name, std::string* value);

// Overwrites the bytes in a way the compiler cannot drop (OPENSSL_cleanse).
void WipeBytes(void* data, size_t size);

}  // namespace platform
