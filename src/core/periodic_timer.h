// Calls a callback on a thread of its own at a fixed period until stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  // Stops the timer, then lets go of the callback.
  ~PeriodicTimer();

  // Starts the loop: the first call comes one period after the start. A period of 0 never
  // fires. A timer that is running is stopped first; Start is not for use inside the callback.
  void Start(std::function<void()> callback, int periodMs = 1000);

  // Ends the loop. From any other thread it waits until the loop has ended, so once it returns
  // no callback is running and none will follow. From inside the callback it only asks the loop
  // to end after that callback and returns at once.
  void Stop();

 private:
  void Loop();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::future<void> m_task;
  std::atomic<std::thread::id> m_threadId{};
  std::function<void()> m_callback;
  std::atomic<bool> m_stop{false};
  int m_periodMs = 1000;
};
