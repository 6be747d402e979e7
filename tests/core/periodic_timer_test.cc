#include "core/periodic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// A guard against hangs, never a measure of timing: correct code gets there at once.
constexpr auto kGuard = std::chrono::seconds(10);

// Counts events and lets a thread wait until a count is reached.
class Counter {
 public:
  int Add() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    m_changed.notify_all();
    return m_count;
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kGuard, [&] { return m_count >= count; });
  }
  int Get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_count = 0;
};

// Signals a counter when the thread it lives on ends: the timer's loop runs on a thread of its
// own (std::async with launch::async), so this tells when the loop is over.
struct ThreadEndSignal {
  Counter* ended = nullptr;
  ~ThreadEndSignal() {
    if (ended != nullptr) ended->Add();
  }
};
thread_local ThreadEndSignal t_endSignal;

TEST(PeriodicTimer, StopFromInsideTheCallbackEndsTheLoopAfterIt) {
  Counter ticks;
  Counter loopEnded;
  std::atomic<bool> stopReturned{false};
  PeriodicTimer timer;
  timer.Start(
      [&] {
        t_endSignal.ended = &loopEnded;
        if (ticks.Add() == 3) {
          timer.Stop();  // would deadlock if it waited for its own loop
          stopReturned = true;
        }
      },
      1);
  ASSERT_TRUE(loopEnded.WaitFor(1)) << "the loop never ended";
  EXPECT_TRUE(stopReturned);
  EXPECT_EQ(ticks.Get(), 3);
  timer.Stop();
  EXPECT_EQ(ticks.Get(), 3);
}

TEST(PeriodicTimer, StopWaitsForTheRunningCallback) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inCallback = false;
  bool stopReturned = false;
  bool ranAfterStop = false;
  int ticks = 0;
  PeriodicTimer timer;
  timer.Start(
      [&] {
        std::unique_lock<std::mutex> lock(mutex);
        ranAfterStop = ranAfterStop || stopReturned;
        if (++ticks != 2) return;
        inCallback = true;
        changed.notify_all();
        // Hold the second callback open: a Stop that does not wait returns meanwhile.
        changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return stopReturned; });
        ranAfterStop = ranAfterStop || stopReturned;
        inCallback = false;
      },
      1);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kGuard, [&] { return inCallback; }));
  }
  timer.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  stopReturned = true;
  changed.notify_all();
  EXPECT_FALSE(inCallback) << "Stop returned while a callback ran";
  EXPECT_FALSE(ranAfterStop);
  // Ticks may still fire while Stop waits for the timer's mutex; none after it returned.
  EXPECT_GE(ticks, 2);
}

TEST(PeriodicTimer, PeriodZeroNeverFiresAndStops) {
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  timer.Stop();  // nothing started: nothing to do
  timer.Start([&] { ++ticks; }, 0);
  timer.Stop();
  EXPECT_EQ(ticks, 0);
}

TEST(PeriodicTimer, RestartsAndEndsWithItsOwner) {
  Counter first;
  Counter second;
  Counter loopsEnded;
  {
    PeriodicTimer timer;
    timer.Start([&] {
      t_endSignal.ended = &loopsEnded;
      first.Add();
    }, 1);
    ASSERT_TRUE(first.WaitFor(1));
    // Starting again ends the running loop before the new one begins.
    timer.Start([&] {
      t_endSignal.ended = &loopsEnded;
      second.Add();
    }, 1);
    ASSERT_TRUE(loopsEnded.WaitFor(1));
    const int firstTicks = first.Get();
    ASSERT_TRUE(second.WaitFor(2));
    EXPECT_EQ(first.Get(), firstTicks);
  }
  // Leaving the scope stopped the second loop as well.
  ASSERT_TRUE(loopsEnded.WaitFor(2));
}

}  // namespace
