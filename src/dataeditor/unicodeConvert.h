#pragma once
// Turning a code page table into a Unicode table in place.
#include <string>

// Converts the data file at dataPath, and its sorting file at sortingPath when there is one,
// from the code page to UTF-8: every letter kept (a byte without a letter as its private-use
// code point), the packet declared UTF-8, the data file kept in the backup folder first. A file
// that is a Unicode table already is left as it is. Throws TError when a file cannot be read as
// a data packet, the backup cannot be made or a file cannot be written; a file not written
// stays as it was.
void ConvertDataFileToUnicode(const std::string& dataPath, const std::string& sortingPath);
