#include "platform/process_secrets.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "platform/process_io.h"

namespace platform {

void ProtectProcessSecrets() {
  ProcessIoCounters counters;
  GetProcessIoCounters(counters);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

bool TakeEnvironmentVariable(const char* name, std::string* value) {
  value->clear();
  char* found = std::getenv(name);
  if (found == nullptr) return false;
  // Copied straight to its destination: no temporary copy is left behind to wipe.
  value->assign(found);
  // getenv answers the value inside its "NAME=value" entry.
  const size_t nameLength = std::strlen(name);
  char* entry = found - nameLength - 1;
  const size_t entryLength = nameLength + 1 + value->size();
  unsetenv(name);
  WipeBytes(entry, entryLength);
  return true;
}

void WipeBytes(void* data, size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace platform
