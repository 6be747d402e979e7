#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace platform {

void NameThisThread(std::string_view name) {
  // pthread_setname_np refuses a longer name outright (ERANGE).
  const std::string cut(name.substr(0, kThreadNameMax));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace platform
