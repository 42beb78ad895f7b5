#pragma once
// Language files: ProgramDir() + "languages/" + code + ".lng", INI files with one section per
// window plus "Messages". Every text has an English default beside its lookup.
#include <memory>
#include <string>

class TIniFile;

class TLocalization {
public:
  TLocalization();  // empty Language; bound to "languages/.lng"
  ~TLocalization();

  // The key's value in the current language file, as UTF-8 text (a file beginning with the UTF-8
  // byte order mark is UTF-8, every other file is in the code page); def when the file, section
  // or key is missing; "" for a key present with an empty value. The file is read at each call.
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& def) const;
  // Sets the code (unchanged, no check that its file exists) and rebinds the language file.
  void SetLanguage(const std::string& code);
  std::string GetLanguage() const { return Language; }

private:
  void OpenLanguageFile();
  void CloseLanguageFile();
  std::string Language;
  std::unique_ptr<TIniFile> LanguageFile;
};

extern TLocalization* Localization;
