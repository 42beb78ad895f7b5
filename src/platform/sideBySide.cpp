/*
 * Splits work over short-lived threads that are joined before the call returns. An exception is
 * caught on the thread that raised it and handed back as an exception_ptr, since one leaving a
 * thread's function would end the program. When a thread cannot be made, its work runs on the
 * calling thread instead.
 */
#include "platform/sideBySide.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

std::exception_ptr RunSideBySide(size_t count, const std::function<void(size_t)>& work) {
  // Sized before any thread starts: each part writes only its own slot, so no lock is needed, and
  // the slots are read after the joins.
  std::vector<std::exception_ptr> failures(count);
  auto run = [&](size_t k) {
    try {
      work(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  std::vector<size_t> here;
  for (size_t k = 1; k < count; ++k) {
    try {
      workers.emplace_back(run, k);
    } catch (const std::system_error&) {
      here.push_back(k);
    }
  }
  run(0);
  for (const size_t k : here) run(k);
  for (std::thread& w : workers) w.join();
  for (const std::exception_ptr& f : failures)
    if (f) return f;
  return nullptr;
}

namespace {
std::atomic<size_t> ChosenParts{0};
}  // namespace

size_t SideBySideParts() {
  const size_t chosen = ChosenParts.load(std::memory_order_relaxed);
  // hardware_concurrency may return 0 when unknown, which the clamp raises to 1; 6 threads give 3
  // parts, 16 give 4.
  return chosen > 0 ? chosen : std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

void SetSideBySideParts(size_t parts) { ChosenParts.store(parts, std::memory_order_relaxed); }

std::exception_ptr RunBeside(const std::function<void()>& work, const std::function<void()>& wait) {
  std::exception_ptr failure;
  std::mutex m;
  std::condition_variable ended;
  bool done = false;
  auto run = [&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  std::thread worker;
  try {
    worker = std::thread([&] {
      run();
      const std::lock_guard<std::mutex> lock(m);
      done = true;
      ended.notify_one();
    });
  } catch (const std::system_error&) {
    run();
    return failure;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m);
      // done is set under m and tested here, so a notify sent before this wait is not lost.
      if (ended.wait_for(lock, std::chrono::milliseconds(15), [&] { return done; })) break;
    }
    wait();
  }
  worker.join();
  return failure;
}
