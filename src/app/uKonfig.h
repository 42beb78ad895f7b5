#pragma once
// The configuration, ProgramDir() + "cfg/varkel.ini": [General] localization (default "en",
// handed to Localization), [StructureEditor] defaultStringLength (default 30) and unicodeTables
// (default 0); [CsvExport] the CSV export's options, written once the user has chosen them (or
// when the file held them); read only: [Backup] keep (default 10). The language code is stored as code page text where that reads
// back, else marked as UTF-8 (uKonfig.cpp).
#include <cstdint>
#include <string>

class TKonfig {
public:
  // Size given to a String field when the user gives none; 0 until Load, unchanged after it.
  int32_t DefaultStringLength = 0;
  // How many backups of each data file are kept; 0 (or less) keeps none. Set by Load; the user
  // writes it into the file himself, Save leaves it as it stands.
  int32_t BackupKeep = 10;
  // The CSV export's options as the user last chose them; the defaults give the export's
  // first form (",", ".", UTF-8, no apostrophe). The decimal separator is "." or the user's.
  struct TCsvExport {
    char Delimiter = ',';
    bool UserDecimal = false;
    bool CodePage = false;
    bool Apostrophe = false;
    bool Chosen = false;  // Save writes the section only when set (by the dialog or by Load)
  } CsvExport;
  // [StructureEditor] unicodeTables: the structure editor's "Unicode (UTF-8)" box, as the user
  // last left it; off (0) until he turns it on.
  bool UnicodeTables = false;

  std::string FileName() const;  // ProgramDir() + "cfg/varkel.ini"
  // Reads the file (missing file or keys give the defaults) and sets Localization's language.
  void Load();
  // Writes the three keys (and [CsvExport] when chosen); throws TError "Unable to write to <path>" at the first key that cannot
  // be written (then nothing is written).
  void Save();
};

extern TKonfig* Konfig;
