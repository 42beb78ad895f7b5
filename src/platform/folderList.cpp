/*
 * Collects the names of the regular files in one folder that fit a wildcard pattern. ListFolder
 * tests each name with MatchesPattern first, so a stat is spent only on matching entries whose
 * type the folder entry leaves open.
 */
#include "platform/folderList.h"

#include <dirent.h>
#include <sys/stat.h>

bool MatchesPattern(const std::string& name, const std::string& pattern) {
  // Greedy matching that goes back only to the last "*": linear in practice, never exponential.
  size_t n = 0, p = 0;
  // The last "*" met and where its tail restarts in the name. For "a*bc" on "abbc" the first try
  // fails at the second "b"; the star takes one letter more and "bc" then fits.
  size_t starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> ListFolder(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!MatchesPattern(name, pattern)) continue;
    bool isFile = entry->d_type == DT_REG;
    // stat follows a link, so a link to a regular file is listed and a dangling one is not.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFile = ::stat((prefix + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (isFile) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}
