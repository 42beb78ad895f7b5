#include "platform/fileLease.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::function<bool()> LeaseAllowed;

// The signal that tells of a broken lease, with the descriptor it was on. The lease is given up
// in the handler itself, so that the other program's open returns at once (it would otherwise
// wait for the kernel's lease break time, 45 seconds by default). An unlock is all it does, and
// it is safe in a handler.
int LeaseSignal() { return SIGRTMIN + 5; }

void LeaseBroken(int, siginfo_t* info, void*) {
  const int saved = errno;
  if (info != nullptr && info->si_fd >= 0) ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

bool InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = LeaseBroken;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return ::sigaction(LeaseSignal(), &action, nullptr) == 0;
}

}  // namespace

bool TakeReadLease(int fd) {
  if (fd < 0) return false;
  if (LeaseAllowed && !LeaseAllowed()) return false;
  static const bool installed = InstallHandler();
  if (!installed) return false;
  if (::fcntl(fd, F_SETSIG, LeaseSignal()) != 0) return false;
  return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

bool ReadLeaseHeld(int fd) {
  // While a break is pending, the lease already reads as given up.
  return fd >= 0 && ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

void SetReadLeaseForTest(std::function<bool()> allowed) { LeaseAllowed = std::move(allowed); }
