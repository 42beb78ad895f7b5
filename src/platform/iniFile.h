#pragma once
// INI files: the configuration and the language files. Rules:
//  1 reading never fails and never creates anything; 2 section and key names match in any
//  letter case of the code page; 3 a present empty value yields "", not the default; 4 blanks around a value are
//  dropped and one pair of matching quotes (' or ") is removed; 5 a value is cut to 2047 bytes;
//  6 integers: decimal, or hex when longer than 2 chars with 0x/0X, or starting with "$";
//  empty or unconvertible gives the default; 7 writing replaces a key where it stands, or adds
//  it at the end of its section, or adds the section at the end; other lines stay unchanged; a
//  missing file is created, a missing folder makes the write fail; 8 integers written decimal.
// Values are bytes as they stand in the file. Only a regular file is read: a pipe or a device
// reads as a missing file and makes a write fail.
#include <cstdint>
#include <string>
#include <string_view>

class TIniFile {
public:
  explicit TIniFile(std::string path);
  const std::string& FileName() const { return Path; }

  // Reads the file at each call; no copy of it is kept.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;

  // Writes through the safe replace (temporary file, flush, rename). Throws TError
  // "Unable to write to <path>" when the file cannot be written; the old file stays as it was.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);

private:
  std::string Path;
};

// The same rules on bytes in memory (used by the file reader and by the fuzz target).
std::string IniReadValue(std::string_view content, std::string_view section,
                         std::string_view key, std::string_view def);
// Parses an INI integer by rule 6; returns false when the text is empty or unconvertible.
bool IniParseInteger(std::string_view text, int32_t& result);
// Returns the content with the key set by rule 7.
std::string IniWriteValue(std::string_view content, std::string_view section,
                          std::string_view key, std::string_view value);
