#include "localization/uLocalization.h"

#include <exception>
#include <string_view>

#include "app/global.h"
#include "platform/codePage.h"
#include "platform/iniFile.h"
#include "platform/safeFile.h"

TLocalization* Localization = nullptr;

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// The 2047-byte cut of the INI rules counts bytes; in UTF-8 it may split a character, and a
// half character is dropped rather than shown as a replacement mark.
void DropIncompleteTail(std::string& text) {
  size_t i = text.size();
  size_t continuation = 0;
  while (i > 0 && continuation < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  if (i == 0) return;
  const auto lead = static_cast<unsigned char>(text[i - 1]);
  size_t needed = 0;
  if ((lead & 0xE0) == 0xC0)
    needed = 1;
  else if ((lead & 0xF0) == 0xE0)
    needed = 2;
  else if ((lead & 0xF8) == 0xF0)
    needed = 3;
  else
    return;
  if (continuation < needed) text.resize(i - 1);
}

}  // namespace

TLocalization::TLocalization() { OpenLanguageFile(); }

TLocalization::~TLocalization() { CloseLanguageFile(); }

void TLocalization::OpenLanguageFile() {
  LanguageFile = std::make_unique<TIniFile>(ProgramDir() + "languages/" + Language + ".lng");
}

void TLocalization::CloseLanguageFile() { LanguageFile.reset(); }

void TLocalization::SetLanguage(const std::string& code) {
  CloseLanguageFile();
  Language = code;
  OpenLanguageFile();
}

std::string TLocalization::GetString(const std::string& section, const std::string& key,
                                     const std::string& def) const {
  if (!LanguageFile) return def;
  // Read at every lookup, so a file edited on disk shows at the next Localize.
  std::string content;
  try {
    content = ReadWholeFile(LanguageFile->FileName());
  } catch (const std::exception&) {
    return def;  // a file that cannot be read counts as missing
  }
  const bool utf8 = std::string_view(content).substr(0, Utf8Bom.size()) == Utf8Bom;
  const std::string_view body =
      utf8 ? std::string_view(content).substr(Utf8Bom.size()) : std::string_view(content);

  // The default is English UTF-8 and must not go through the code page, so a missing key is
  // told from a present one first: only a missing key gives both probe defaults back.
  std::string value = IniReadValue(body, section, key, "");
  if (value.empty() && IniReadValue(body, section, key, "?") == "?") return def;
  if (!utf8) return AnsiCodePage().ToUtf8(value);
  DropIncompleteTail(value);
  return value;
}
