// The name of a thread as the system shows it (/proc/PID/task/TID/comm, top -H, a debugger), so
// that the time each of a run's threads takes can be told apart from outside the process.
#pragma once

#include <string_view>

namespace platform {

// Linux keeps at most this many bytes of a thread name.
inline constexpr size_t kThreadNameMax = 15;

// Names the calling thread; a longer name is cut to its first kThreadNameMax bytes. A name is a
// diagnostic aid only: a failure to set it is ignored.
void NameThisThread(std::string_view name);

}  // namespace platform
