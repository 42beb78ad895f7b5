#include "app/uKonfig.h"

#include <string_view>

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
const char* const UnicodeTablesKey = "unicodeTables";
// The language code names a language file, and file names are UTF-8 here (or any bytes), but
// the file holds code page text. A code that reads back from its code page form, as every code
// of the shipped languages does, is stored in that form, as it always was. Any other code (a
// letter the code page lacks, bytes that are no UTF-8, blanks or quotes at its ends, line
// breaks) is stored after the UTF-8 byte order mark as its own bytes, with %XX in place of "%",
// blanks and control bytes, which an INI line would not keep. The mark reads "ï»¿" in the
// Western code pages (and as much nonsense in the others), so no code page value written
// before begins with it, and old files read as they always did.
const std::string_view Utf8Mark = "\xEF\xBB\xBF";

bool Escaped(unsigned char byte) { return byte == '%' || byte <= ' ' || byte == 0x7F; }

std::string MarkedForm(std::string_view code) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out(Utf8Mark);
  for (const char c : code) {
    const auto byte = static_cast<unsigned char>(c);
    if (Escaped(byte)) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The code a stored value stands for.
std::string CodeOfValue(std::string_view value) {
  if (value.substr(0, Utf8Mark.size()) != Utf8Mark) return AnsiCodePage().ToUtf8(value);
  value.remove_prefix(Utf8Mark.size());
  std::string code;
  for (size_t i = 0; i < value.size(); ++i) {
    const int high = value[i] == '%' && i + 2 < value.size() ? HexDigit(value[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(value[i + 2]) : -1;
    if (low >= 0) {
      code += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      code += value[i];  // a stray "%" stands for itself
    }
  }
  return code;
}


const char* const CsvSection = "CsvExport";

// [Backup] keep: how many backups of each data file stay.
int32_t ReadBackupKeep(const TIniFile& ini) { return ini.ReadInteger("Backup", "keep", 10); }
}  // namespace

std::string TKonfig::FileName() const { return ProgramDir() + "cfg/varkel.ini"; }

void TKonfig::Load() {
  const TIniFile ini(FileName());
  Localization->SetLanguage(CodeOfValue(ini.ReadString(GeneralSection, LocalizationKey, "en")));
  DefaultStringLength = ini.ReadInteger(StructureSection, StringLengthKey, 30);
  BackupKeep = ReadBackupKeep(ini);
  // Words, not the characters: an INI line keeps no ";" of its own reliably.
  CsvExport = {};
  const std::string delimiter = ini.ReadString(CsvSection, "delimiter", "");
  const std::string decimal = ini.ReadString(CsvSection, "decimalSeparator", "");
  const std::string encoding = ini.ReadString(CsvSection, "encoding", "");
  const std::string apostrophe = ini.ReadString(CsvSection, "apostrophe", "");
  CsvExport.Delimiter = delimiter == "semicolon" ? ';' : ',';
  CsvExport.UserDecimal = decimal == "user";
  CsvExport.CodePage = encoding == "codepage";
  CsvExport.Apostrophe = apostrophe == "1";
  CsvExport.Chosen = !delimiter.empty() || !decimal.empty() || !encoding.empty() || !apostrophe.empty();
  UnicodeTables = ini.ReadInteger(StructureSection, UnicodeTablesKey, 0) != 0;
}

void TKonfig::Save() {
  TIniFile ini(FileName());
  const std::string code = Localization->GetLanguage();
  const std::string plain = AnsiCodePage().FromUtf8(code);
  // The plain form read back as Load reads it, line rules included.
  const std::string line = std::string("[G]\nk=") + plain + "\n";
  const bool plainReadsBack = CodeOfValue(IniReadValue(line, "G", "k", "")) == code;
  ini.WriteString(GeneralSection, LocalizationKey, plainReadsBack ? plain : MarkedForm(code));
  ini.WriteInteger(StructureSection, StringLengthKey, DefaultStringLength);
  if (CsvExport.Chosen) {
    ini.WriteString(CsvSection, "delimiter", CsvExport.Delimiter == ';' ? "semicolon" : "comma");
    ini.WriteString(CsvSection, "decimalSeparator", CsvExport.UserDecimal ? "user" : "point");
    ini.WriteString(CsvSection, "encoding", CsvExport.CodePage ? "codepage" : "utf-8");
    ini.WriteString(CsvSection, "apostrophe", CsvExport.Apostrophe ? "1" : "0");
  }
  ini.WriteInteger(StructureSection, UnicodeTablesKey, UnicodeTables ? 1 : 0);
}
