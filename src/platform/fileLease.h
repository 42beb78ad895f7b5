#pragma once
// Read leases: knowing for certain that an open file still holds what this program read or
// wrote there. Another program's open of the file for writing (to write it in place or to cut
// it) breaks the lease before that open returns, so before it can change a byte; the lease is
// then given up at once, and the other program goes on without waiting. A lease is had only on
// a regular file that nobody holds open for writing, and not on every file (another user's
// file, some network file systems): a file without one is never taken as unchanged.
#include <functional>

// Takes a read lease on fd (opened read-only); false when none can be had.
bool TakeReadLease(int fd);
// Whether fd holds a read lease that nobody has broken since it was taken.
bool ReadLeaseHeld(int fd);
// A test's hook: when set, it answers whether a lease can be had (false: none is taken).
void SetReadLeaseForTest(std::function<bool()> allowed);
