/*
 * Hands each part after the first to its own thread, keeps a part's exception in that part's slot,
 * and joins the threads before it looks at the slots.
 */
#include "platform/sideBySide.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

std::exception_ptr RunSideBySide(size_t count, const std::function<void(size_t)>& work) {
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

size_t SideBySideParts() {
  // hardware_concurrency may report 0 (unknown), which becomes 1 part; 6 threads give 3, 16 give
  // 4.
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}
