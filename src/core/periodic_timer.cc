#include "core/periodic_timer.h"

#include <chrono>
#include <utility>

#include "platform/thread_name.h"

PeriodicTimer::~PeriodicTimer() {
  Stop();
  m_callback = nullptr;
}

void PeriodicTimer::Start(std::function<void()> callback, int periodMs) {
  Stop();
  m_callback = std::move(callback);
  if (!m_callback) return;
  m_periodMs = periodMs;
  m_stop = false;
  m_task = std::async(std::launch::async, [this] {
    platform::NameThisThread("vx-progress");
    Loop();
  });
}

void PeriodicTimer::Stop() {
  if (!m_callback) return;
  if (std::this_thread::get_id() == m_threadId.load()) {
    // Inside the callback the loop holds the mutex; the flag alone ends it once we return.
    m_stop = true;
    return;
  }
  {
    // Setting the flag under the mutex means the loop cannot miss the wake-up between its check
    // and its wait; it also waits out a callback that is running.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_task.valid()) {
    try {
      m_task.get();
    } catch (...) {
      // A callback that threw has ended the loop; nothing more to report.
    }
  }
}

void PeriodicTimer::Loop() {
  m_threadId = std::this_thread::get_id();
  // Forget the thread on every way out (a callback may throw): its id can be reused later.
  struct ForgetThread {
    std::atomic<std::thread::id>& id;
    ~ForgetThread() { id = std::thread::id(); }
  } forget{m_threadId};
  const auto stopRequested = [this] { return m_stop.load(); };
  while (!m_stop) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_periodMs > 0) {
      m_wake.wait_until(lock,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_periodMs),
                        stopRequested);
    } else {
      m_wake.wait(lock, stopRequested);
    }
    if (m_stop) break;
    m_callback();
  }
}
