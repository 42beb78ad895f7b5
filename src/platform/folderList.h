#pragma once
// Folder listing by a wildcard pattern on the file name ("*.xml", "*.lng"): entries of every
// attribute, hidden ones included, in the order the file system lists them. A missing folder
// lists nothing.
#include <string>
#include <vector>

std::vector<std::string> ListFolder(const std::string& folder, const std::string& pattern);
// True when a wildcard pattern ("*", "?") matches a name; letter case is significant.
bool MatchesPattern(const std::string& name, const std::string& pattern);
