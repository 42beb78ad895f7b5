#pragma once
// Work split in a few parts run side by side: part 0 on the calling thread, each other part on
// a thread of its own (on the calling thread, after part 0, when no thread can be made).
#include <cstddef>
#include <exception>
#include <functional>

// Runs work(k) for every k < count and waits for all of them. Returns the failure (exception)
// of the lowest-numbered part that failed, nullptr when none did.
std::exception_ptr RunSideBySide(size_t count, const std::function<void(size_t)>& work);

// How many parts a job over a large block of memory (a read, a parse) is split in on this
// machine: half its threads, at least 1 and at most 4.
size_t SideBySideParts();
// Tests: split in that many parts whatever the machine (0: as the machine says), so that the
// paths of several parts run on a machine of two threads too.
void SetSideBySideParts(size_t parts);

// Runs work on a thread of its own while the calling thread calls wait() every few
// milliseconds until work has ended (a window kept painted meanwhile); work runs on the calling
// thread, with no wait, when no thread can be made. Returns work's failure, nullptr when none.
// wait must not throw.
std::exception_ptr RunBeside(const std::function<void()>& work, const std::function<void()>& wait);
