#include "app/uKonfig.h"

#include "app/global.h"
#include "localization/uLocalization.h"
#include "platform/codePage.h"
#include "platform/iniFile.h"

TKonfig* Konfig = nullptr;

namespace {
const char* const GeneralSection = "General";
const char* const LocalizationKey = "localization";
const char* const StructureSection = "StructureEditor";
const char* const StringLengthKey = "defaultStringLength";

// [Backup] keep: how many backups of each data file stay.
int32_t ReadBackupKeep(const TIniFile& ini) { return ini.ReadInteger("Backup", "keep", 10); }
}  // namespace

std::string TKonfig::FileName() const { return ProgramDir() + "cfg/varkel.ini"; }

void TKonfig::Load() {
  const TIniFile ini(FileName());
  // The file is code page text; the language code names a file, and file names are UTF-8 here.
  const std::string code = ini.ReadString(GeneralSection, LocalizationKey, "en");
  Localization->SetLanguage(AnsiCodePage().ToUtf8(code));
  DefaultStringLength = ini.ReadInteger(StructureSection, StringLengthKey, 30);
  BackupKeep = ReadBackupKeep(ini);
}

void TKonfig::Save() {
  TIniFile ini(FileName());
  ini.WriteString(GeneralSection, LocalizationKey,
                  AnsiCodePage().FromUtf8(Localization->GetLanguage()));
  ini.WriteInteger(StructureSection, StringLengthKey, DefaultStringLength);
}
