#include "app/global.h"

#include <filesystem>
#include <system_error>

namespace {

std::string& TestDir() {
  static std::string dir;
  return dir;
}

// The executable's folder, found once. /proc/self/exe names the running binary whatever the
// working directory or the way the program was started.
std::string ExecutableDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) {
    // Without /proc there is no reliable way left; the working directory is the last resort.
    exe = std::filesystem::current_path(ec) / "lumeno";
  }
  std::string dir = exe.parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::string ProgramDir() {
  if (!TestDir().empty()) return TestDir();
  static const std::string dir = ExecutableDir();
  return dir;
}

void SetProgramDirForTests(const std::string& dir) {
  TestDir() = dir;
  if (!dir.empty() && dir.back() != '/') TestDir() += '/';
}
