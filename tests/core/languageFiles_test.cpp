// The language files shipped in dist/languages. Each must hold exactly the keys the windows
// look up (a missing key silently falls back to English, an extra or misspelt one is never
// read), read as UTF-8 on every machine, keep the accelerators, the "%s" of FCBA and the full
// stops of the messages, and give every menu and tool bar accelerator letters of its own, none of
// which hides a letter of the main menu bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/global.h"
#include "localization/uLocalization.h"

namespace {

// The macro must expand to a string literal, because the path is made by joining adjacent
// literals. ProgramReadsEveryShippedText steps up one level from this folder to get a program
// folder that has "languages" directly under it.
const std::string LanguagesDir = LUMENO_TEST_DATA "/../../dist/languages";
// The three bytes of U+FEFF in UTF-8. ReadLanguageFile strips them before it splits lines; the
// catalogue test then demands that they were there.
const std::string Bom = "\xEF\xBB\xBF";
// Stands for the web site in the English help text; the program takes the address from a build
// setting, the file holds a real address.
const std::string SiteMark = "{site}";

// One text of the program, named by section and key. Lookups ignore letter case, but the catalogue
// test also compares the spelling exactly, so Section and Key must be written here just as the
// files write them.
struct TCatalogueEntry {
  const char* Section;
  const char* Key;
  // Serves two purposes: en.lng must hold this text word for word, and in each language the number
  // of accelerators, and for Messages the number of "%s", is measured against it.
  const char* English;
};

// Every key a window looks up, with the English default written beside its lookup.
const TCatalogueEntry Catalogue[] = {
    {"MainWindow", "WindowCaption", "Lumeno"},
    {"MainWindow", "MenuOpen", "&Open"},
    {"MainWindow", "MenuTools", "&Tools"},
    {"MainWindow", "MenuLanguage", "&Language"},
    {"MainWindow", "MenuWindow", "&Window"},
    {"MainWindow", "MenuHelp", "&Help"},
    {"MainWindow", "MenuQuit", "&Quit"},
    {"MainWindow", "MenuStructureEditor", "&Structure Editor"},
    {"MainWindow", "MenuSortingsEditor", "S&ortings Editor"},
    {"MainWindow", "MenuCascade", "&Cascade"},
    {"MainWindow", "MenuTile", "&Tile"},
    {"MainWindow", "MenuArrangeIcons", "&Arrange Icons"},

    {"Help", "WindowCaption", "Help"},
    {"Help", "Close", "&Close"},
    {"Help", "HelpText",
     " Usage: first use Structure editor for adding fields to table in which you want to keep "
     "data. For example add fields \"original name\" and \"subtitles\" if you want to keep these "
     "information of your films. Then save structure and go to Sortings editor, where you can "
     "define different sortings on data structure you just created. There are some default "
     "sortings too. Third step is evidence of data. Just select from menu item Open and there "
     "structure you created. You can search, export and edit what you want. If you like this "
     "program, visit my site at {site} and tell me. :-)"},
    {"Help", "HelpHeader", "Varkel (Pemberk -- Quorvex)"},

    {"StructureEditor", "WindowCaption", "Structure Editor"},
    {"StructureEditor", "AddField", "&Add field"},
    {"StructureEditor", "SaveStructure", "&Save structure"},
    {"StructureEditor", "OpenStructure", "&Open structure"},
    {"StructureEditor", "Close", "&Close"},
    {"StructureEditor", "RemoveFields", "Re&move fields"},

    {"StructureEditorField", "DataType", "Data type"},
    {"StructureEditorField", "Integer", "Integer"},
    {"StructureEditorField", "Float", "Float"},
    {"StructureEditorField", "String", "String"},
    {"StructureEditorField", "Date", "Date"},
    {"StructureEditorField", "Boolean", "Yes/No"},
    {"StructureEditorField", "Name", "&Name:"},
    {"StructureEditorField", "Size", "&Size:"},
    {"StructureEditorField", "RemoveField", "R&emove Field"},

    {"SortingsEditor", "WindowCaption", "Sortings Editor"},
    {"SortingsEditor", "Close", "&Close"},
    {"SortingsEditor", "CancelSorting", "C&ancel sorting"},
    {"SortingsEditor", "NewSorting", "&New sorting"},
    {"SortingsEditor", "DeleteSorting", "&Delete sorting"},
    {"SortingsEditor", "SaveSorting", "&Save sorting"},
    {"SortingsEditor", "ExistingSortings", "Existing sortings:"},
    {"SortingsEditor", "Order", "Order"},
    {"SortingsEditor", "Name", "Name"},
    {"SortingsEditor", "SelectedSorting", "Selected sorting:"},
    {"SortingsEditor", "SortingName", "Sorting name:"},
    {"SortingsEditor", "SortingOrder", "Sorting order:"},
    {"SortingsEditor", "SortingType", "Sorting type:"},
    {"SortingsEditor", "Unique", "unique"},
    {"SortingsEditor", "Descending", "descending"},
    {"SortingsEditor", "AvailableFields", "Available fields:"},
    {"SortingsEditor", "SelectedFields", "Selected fields:"},
    {"SortingsEditor", "DefaultSortingName", "sorting"},

    {"DataEditor", "Close", "&Close"},
    {"DataEditor", "NewRecord", "&New record"},
    {"DataEditor", "CancelChanges", "C&ancel changes"},
    {"DataEditor", "DeleteRecord", "&Delete record"},
    {"DataEditor", "SaveChanges", "&Save changes"},
    {"DataEditor", "Export", "&Export"},
    {"DataEditor", "Sorting", "S&orting"},
    {"DataEditor", "Refresh", "&Refresh"},
    {"DataEditor", "QuickSearch", "&Quick search"},
    {"DataEditor", "Search", "Se&arch"},
    {"DataEditor", "SearchNext", "Searc&h next"},
    {"DataEditor", "NoSorting", "No sorting"},
    {"DataEditor", "Undo", "&Undo"},
    {"DataEditor", "Redo", "Redo"},
    {"DataEditor", "Import", "&Import"},
    {"DataEditor", "ImportTitle", "Import data..."},
    {"DataEditor", "ImportFilter", "CSV Files (*.csv *.txt)"},
    {"DataEditor", "ExportChange", "&Export..."},
    {"DataEditor", "DropChange", "&Drop change"},
    {"DataEditor", "CancelClose", "Cancel"},
    {"DataEditor", "Filter", "&Filter"},
    {"DataEditor", "FilterAnyField", "Any field"},
    {"DataEditor", "FilterHint", "Text: found anywhere. Numbers: =, <, <=, >, >= or a range a..b. = alone: the empty value."},
    {"DataEditor", "FilterNoRule", "No number or range: no record matches."},
    {"DataEditor", "Filtering", "Filtering records..."},
    {"DataEditor", "DeleteSelected", "&Delete"},
    {"DataEditor", "DeleteSelectedQuestion", "Delete the %s selected records?"},
    {"DataEditor", "KeepSelected", "Cancel"},

    {"Search", "WindowCaption", "Search"},
    {"Search", "Search", "&Search"},
    {"Search", "NewSearch", "&New search"},
    {"Search", "Close", "&Close"},

    {"ImportReport", "WindowCaption", "Import"},
    {"ImportReport", "NothingImported", "Nothing was imported. Lines that cannot be imported: %s."},
    {"ImportReport", "FirstListed", "The first %s are listed."},
    {"ImportReport", "Imported", "Records imported: %s."},
    {"ImportReport", "Skipped", "Columns that the table does not have were skipped: %s."},
    {"ImportReport", "Line", "Line"},
    {"ImportReport", "Field", "Field"},
    {"ImportReport", "Reason", "Reason"},
    {"ImportReport", "Close", "&Close"},
    {"ImportReport", "ReasonColumns", "columns: %s instead of %s"},
    {"ImportReport", "ReasonInteger", "\"%s\" is not a valid integer value"},
    {"ImportReport", "ReasonFloat", "\"%s\" is not a valid floating point value"},
    {"ImportReport", "ReasonDate", "\"%s\" is not a valid date"},
    {"ImportReport", "ReasonBoolean", "\"%s\" is not yes or no"},
    {"ImportReport", "ReasonTooLong", "longer than %s characters"},
    {"ImportReport", "ReasonLetter", "\"%s\" cannot be stored in the data file's character set"},
    {"ImportReport", "ReasonRequired", "a value is required"},
    {"ImportReport", "ReasonDuplicateKey", "the key is in the unique sorting \"%s\" already"},
    {"ImportReport", "ReasonQuotes", "quotes do not match; the rest of the file was not read"},
    {"ImportReport", "ReasonDuplicateColumn", "a second column for the field: \"%s\""},
    {"ImportReport", "ReasonWide", "more than %s columns; the rest of the file was not read"},
    {"ImportReport", "ReasonUtf16", "the file is UTF-16 text; save it as CSV in UTF-8"},
    {"StatusLine", "Records", "%s of %s records"},
    {"StatusLine", "Sorting", "Sorting: %s"},
    {"StatusLine", "Figures", "%s: count %s, sum %s, average %s, min %s, max %s"},
    {"StatusLine", "Count", "%s: %s non-empty"},
    {"StatusLine", "NotInteger", "Not saved: %s: \"%s\" is not a valid integer value."},
    {"StatusLine", "NotFloat", "Not saved: %s: \"%s\" is not a valid floating point value."},
    {"StatusLine", "NotDate", "Not saved: %s: \"%s\" is not a valid date."},
    {"StatusLine", "NotBoolean", "Not saved: %s: \"%s\" is not yes or no."},
    {"StatusLine", "Required", "Not saved: %s needs a value."},
    {"StatusLine", "KeyTaken", "Not saved: the value of %s is in the unique sorting \"%s\" already."},
    {"StatusLine", "NotWritten", "The record was saved, but the data file cannot be written."},
    {"StatusLine", "NotSaved", "Not saved."},
    {"Progress", "Opening", "Opening the data file..."},
    {"Progress", "Importing", "Importing records..."},
    {"Progress", "Exporting", "Exporting records..."},
    {"Progress", "Writing", "Writing the data file..."},
    {"Progress", "Cancel", "Cancel"},

    {"Messages", "DFCBO", "Data file cannot be opened."},
    {"Messages", "RCBI", "Record cannot be inserted."},
    {"Messages", "RCBS", "Record cannot be saved."},
    {"Messages", "RCBD", "Record cannot be deleted."},
    {"Messages", "DIBESOCC", "Data is being edited, save or cancel changes."},
    {"Messages", "SE", "Sorting error."},
    {"Messages", "NRWF", "No records were found."},
    {"Messages", "NNRWF", "No next records were found."},
    {"Messages", "SFCBC", "Sorting file cannot be created."},
    {"Messages", "SFCBO", "Sorting file cannot be opened."},
    {"Messages", "SIBESOCC", "Sorting is being edited, save or cancel changes."},
    {"Messages", "SCBI", "Sorting cannot be inserted."},
    {"Messages", "SCBS", "Sorting cannot be saved."},
    {"Messages", "SCBD", "Sorting cannot be deleted."},
    {"Messages", "SCNF", "Sorting contains nonexisting fields."},
    {"Messages", "FSU", "File structure unrecognized."},
    {"StructureEditor", "ChangeFields", "Chan&ge fields"},
    {"Messages", "DFIBEIADE", "The data file is being edited in a data editor; save or cancel the changes first."},
    {"Messages", "TDFCSISWO", "The data file's fields changed since its structure was opened; open the structure again."},
    {"Messages", "FCBC", "Fields cannot be changed."},
    {"Messages", "SFCBA", "Sorting file cannot be adjusted."},
    {"RestructureReport", "WindowCaption", "Change fields"},
    {"RestructureReport", "Records", "Records carried over: %s."},
    {"RestructureReport", "NothingLost", "No value will be lost or changed."},
    {"RestructureReport", "Counts", "Values lost: %s. Values changed: %s."},
    {"RestructureReport", "FirstListed", "The first %s are listed."},
    {"RestructureReport", "Backup", "A backup of the file is kept before it is written."},
    {"RestructureReport", "Record", "Record"},
    {"RestructureReport", "Field", "Field"},
    {"RestructureReport", "OldValue", "Old value"},
    {"RestructureReport", "NewValue", "New value"},
    {"RestructureReport", "Lost", "(lost)"},
    {"RestructureReport", "AllRecords", "all"},
    {"RestructureReport", "RemovedValues", "%s values"},
    {"RestructureReport", "Removed", "(field removed)"},
    {"RestructureReport", "SortingsTouched", "Sortings:"},
    {"RestructureReport", "Sorting", "Sorting"},
    {"RestructureReport", "Effect", "What happens"},
    {"RestructureReport", "SortingRenamed", "its fields become %s"},
    {"RestructureReport", "SortingFieldGone", "no longer applies: the field \"%s\" is removed"},
    {"RestructureReport", "SortingDuplicates", "no longer applies: records would repeat its unique key"},
    {"RestructureReport", "Change", "Chan&ge fields"},
    {"RestructureReport", "Cancel", "Cancel"},
    {"Messages", "FCBA", "Field \"%s\" cannot be added."},
    {"Messages", "SWTFCBC", "Structure with these fields cannot be created."},
    {"Messages", "FCBR", "File cannot be read."},
    {"Messages", "TFHNR", "The file holds no records."},
    {"Messages", "DFCBW", "Data file cannot be written."},
    {"Messages", "DFWCBAPTCWNS", "Data file was changed by another program, the change was not saved."},
    {"Messages", "DFWCBAPTUCCBEOD",
     "Data file was changed by another program, the unsaved change can be exported or dropped."},
    {"Messages", "TIAPOADNAF", "This is a pipe or a device, not a file; it cannot be imported."},
    {"Messages", "TFNCBSITDF",
     "The field name \"%s\" cannot be stored in the data file, so no record can be imported."},
    {"Messages", "TINEMTITF", "There is not enough memory to import the file."},
    {"ImportDialog", "WindowCaption", "Import from a CSV file"},
    {"ImportDialog", "File", "File: %s"},
    {"ImportDialog", "Delimiter", "&Delimiter:"},
    {"ImportDialog", "Comma", "comma ,"},
    {"ImportDialog", "Semicolon", "semicolon ;"},
    {"ImportDialog", "Tab", "tab"},
    {"ImportDialog", "Other", "other:"},
    {"ImportDialog", "Encoding", "&Encoding:"},
    {"ImportDialog", "CentralEuropean", "Central European"},
    {"ImportDialog", "Cyrillic", "Cyrillic"},
    {"ImportDialog", "Western", "Western"},
    {"ImportDialog", "Greek", "Greek"},
    {"ImportDialog", "Turkish", "Turkish"},
    {"ImportDialog", "Hebrew", "Hebrew"},
    {"ImportDialog", "Arabic", "Arabic"},
    {"ImportDialog", "Baltic", "Baltic"},
    {"ImportDialog", "Vietnamese", "Vietnamese"},
    {"ImportDialog", "ThisComputer", "%s, this computer's"},
    {"ImportDialog", "Decimal", "Decimal &separator:"},
    {"ImportDialog", "DecimalPoint", "point: 1,234.5"},
    {"ImportDialog", "DecimalComma", "comma: 1.234,5"},
    {"ImportDialog", "Header", "&First line is a header"},
    {"ImportDialog", "TakenKey", "When a record's &key is taken:"},
    {"ImportDialog", "TakenFail", "import nothing, as for a bad line"},
    {"ImportDialog", "TakenSkip", "leave the record out"},
    {"ImportDialog", "TakenReplace", "replace the stored record"},
    {"ImportDialog", "PreviewCaption", "The first lines as they will be read. Above each column, the field it goes to:"},
    {"ImportDialog", "Skip", "(skip)"},
    {"ImportDialog", "Note", "Note"},
    {"ImportDialog", "HeaderLine", "header"},
    {"ImportDialog", "WouldSkip", "left out: the key is taken"},
    {"ImportDialog", "WouldReplace", "replaces the stored record"},
    {"ImportDialog", "SummaryOk", "Records shown: %s; none of them fails."},
    {"ImportDialog", "SummaryFail", "Records shown: %s; that would fail: %s, in red. Nothing is imported while a line of the file fails."},
    {"ImportDialog", "Import", "&Import"},
    {"ImportDialog", "Cancel", "Cancel"},
    {"ImportDialog", "Replaced", "Stored records replaced: %s."},
    {"ImportDialog", "LeftOut", "Records left out because their key was taken: %s."},
    {"ImportDialog", "ReasonEncoding", "not UTF-8 text; choose the file's encoding"},
    {"ImportDialog", "ReasonRepeatedKey", "an earlier line of the file has the same key in the unique sorting \"%s\""},
    {"ImportDialog", "TwoColumns", "Two columns go to the field \"%s\": choose another field or (skip) for one of them."},
    {"MainWindow", "MenuNewFromCsv", "New table from &CSV..."},
    {"StructureEditor", "NewFromCsv", "New &from CSV"},
    {"StructureEditor", "CsvTitle", "New table from CSV..."},
    {"StructureEditor", "CsvFilter", "CSV Files (*.csv *.txt)"},
    {"Messages", "TFHNFN", "The file holds no field names."},
    {"CsvExportOptions", "WindowCaption", "CSV export"},
    {"CsvExportOptions", "Delimiter", "Delimiter"},
    {"CsvExportOptions", "Comma", "&Comma (,)"},
    {"CsvExportOptions", "Semicolon", "&Semicolon (;)"},
    {"CsvExportOptions", "DecimalSeparator", "Decimal separator"},
    {"CsvExportOptions", "Point", "&Point (.)"},
    {"CsvExportOptions", "UsersSeparator", "&Your regional settings' (%s)"},
    {"CsvExportOptions", "Encoding", "Encoding"},
    {"CsvExportOptions", "Utf8", "&UTF-8 (with a byte order mark)"},
    {"CsvExportOptions", "CodePage", "Code pa&ge (windows-%s)"},
    {"CsvExportOptions", "Apostrophe", "Spreadsheet-safe: an &apostrophe before a text beginning with =, +, - or @"},
    {"CsvExportOptions", "Export", "&Export"},
    {"CsvExportOptions", "Cancel", "Cancel"},
    {"StructureEditor", "UnicodeTable", "&Unicode (UTF-8)"},
    {"StructureEditor", "UnicodeTableHint", "Save the structure as a Unicode table: its fields take every letter."},
    {"DataEditor", "ConvertToUnicode", "Con&vert to Unicode"},
    {"DataEditor", "ConvertQuestion",
     "Convert %s to a Unicode (UTF-8) table? Every letter is kept, and its fields then take any letter. The data file is kept in the backup folder first."},
    {"DataEditor", "Convert", "&Convert"},
    {"DataEditor", "KeepCodePage", "Cancel"},
    {"StatusLine", "UnicodeTable", "Unicode (UTF-8)"},
    {"StatusLine", "CodePageTable", "Code page %s"},
    {"StatusLine", "LetterRefused",
     "This table holds only the letters of its code page (%s). To type any letter, convert it with \"Convert to Unicode\" on the tool bar."},
    {"Messages", "TCBC", "The table cannot be converted (%s)."},
};

// One control of a menu or tool bar; a button whose caption follows the state (New record /
// Cancel changes) lists each of its captions, only one of which shows at a time.
struct TControl {
  // Section and key of each caption, in the catalogue's spelling. The list must hold at least one
  // entry: the clash test starts from index 0 of every control and counts up to the size of the
  // list.
  std::vector<std::pair<const char*, const char*>> Captions;
};
// A set of controls whose letters compete with one another. A control without an accelerator, such
// as Redo, may be listed too; it simply adds no letter.
struct TAcceleratorGroup {
  // Doubles as the lookup name for GroupNamed and as the first part of a clash text such as "data
  // editor tool bar: a". Renaming a group therefore means changing the lists of allowed English
  // clashes and of child windows as well.
  const char* Name;
  std::vector<TControl> Controls;
};

// Captions that answer to Alt+letter at the same time, so their letters must differ.
const std::vector<TAcceleratorGroup> AcceleratorGroups = {
    {"main menu bar",
     {{{{"MainWindow", "MenuOpen"}}},
      {{{"MainWindow", "MenuTools"}}},
      {{{"MainWindow", "MenuLanguage"}}},
      {{{"MainWindow", "MenuWindow"}}},
      {{{"MainWindow", "MenuHelp"}}},
      {{{"MainWindow", "MenuQuit"}}}}},
    {"Tools menu",
     {{{{"MainWindow", "MenuStructureEditor"}}}, {{{"MainWindow", "MenuSortingsEditor"}}},
      {{{"MainWindow", "MenuNewFromCsv"}}}}},
    {"Window menu",
     {{{{"MainWindow", "MenuCascade"}}},
      {{{"MainWindow", "MenuTile"}}},
      {{{"MainWindow", "MenuArrangeIcons"}}}}},
    {"data editor tool bar",
     {{{{"DataEditor", "NewRecord"}, {"DataEditor", "CancelChanges"}}},
      {{{"DataEditor", "SaveChanges"}}},
      {{{"DataEditor", "DeleteRecord"}}},
      {{{"DataEditor", "Sorting"}}},
      {{{"DataEditor", "Search"}}},
      {{{"DataEditor", "SearchNext"}}},
      {{{"DataEditor", "QuickSearch"}}},
      {{{"DataEditor", "Export"}}},
      {{{"DataEditor", "Import"}}},
      {{{"DataEditor", "ConvertToUnicode"}}},
      {{{"DataEditor", "Refresh"}}},
      {{{"DataEditor", "Undo"}}},
      {{{"DataEditor", "Redo"}}},
      {{{"DataEditor", "Close"}}}}},
    {"structure editor window",
     {{{{"StructureEditor", "AddField"}}},
      {{{"StructureEditor", "RemoveFields"}}},
      {{{"StructureEditor", "OpenStructure"}}},
      {{{"StructureEditor", "SaveStructure"}}},
      {{{"StructureEditor", "ChangeFields"}}},
      {{{"StructureEditor", "NewFromCsv"}}},
      {{{"StructureEditor", "UnicodeTable"}}},
      {{{"StructureEditor", "Close"}}},
      {{{"StructureEditorField", "Name"}}},
      {{{"StructureEditorField", "Size"}}},
      {{{"StructureEditorField", "RemoveField"}}}}},
    {"sortings editor tool bar",
     {{{{"SortingsEditor", "NewSorting"}, {"SortingsEditor", "CancelSorting"}}},
      {{{"SortingsEditor", "SaveSorting"}}},
      {{{"SortingsEditor", "DeleteSorting"}}},
      {{{"SortingsEditor", "Close"}}}}},
    {"search window tool bar",
     {{{{"Search", "Search"}}}, {{{"Search", "NewSearch"}}}, {{{"Search", "Close"}}}}},
    {"help window", {{{{"Help", "Close"}}}}},
    {"import report window", {{{{"ImportReport", "Close"}}}}},
    {"change fields list window", {{{{"RestructureReport", "Change"}}}}},
    {"CSV export options window",
     {{{{"CsvExportOptions", "Comma"}}},
      {{{"CsvExportOptions", "Semicolon"}}},
      {{{"CsvExportOptions", "Point"}}},
      {{{"CsvExportOptions", "UsersSeparator"}}},
      {{{"CsvExportOptions", "Utf8"}}},
      {{{"CsvExportOptions", "CodePage"}}},
      {{{"CsvExportOptions", "Apostrophe"}}},
      {{{"CsvExportOptions", "Export"}}}}},
};

// Finds a group by its exact name and returns a reference into AcceleratorGroups, which lives as
// long as the program, so callers may keep it.
const TAcceleratorGroup& GroupNamed(const std::string& name) {
  for (const TAcceleratorGroup& group : AcceleratorGroups)
    if (group.Name == name) return group;
  // A name that matches nothing is a mistake in the tables of this test, not in a language file.
  // Throwing makes the running test fail instead of letting it compare against an empty group and
  // pass.
  throw std::logic_error("no accelerator group " + name);
}

// The main menu bar shares its top-level window with every MDI child, and a child's tool-bar
// letters win while the focus is in it, so a main-menu letter they repeat is out of reach there.
// (The search window is modal: the main menu cannot be reached while it shows.)
const char* const MainMenuBar = "main menu bar";
// These names go to GroupNamed, so each must equal the Name of a group letter for letter. A new
// window that shares the main window's menu bar has to be added here to be checked against it.
const char* const ChildWindowGroups[] = {"data editor tool bar", "structure editor window",
                                         "sortings editor tool bar", "help window"};

// The built-in English captions share a letter in two places; en.lng must hold those defaults
// as they are, so the English file is allowed exactly these clashes and no other.
const std::set<std::string> EnglishDefaultClashes = {"data editor tool bar: a",
                                                     "structure editor window: s"};

// The built-in English main menu shares these letters with the child windows' defaults.
const std::set<std::string> EnglishDefaultCrossClashes = {
    "data editor tool bar: h", "data editor tool bar: o", "data editor tool bar: q",
    "structure editor window: o"};

// Used for section names and keys, not for captions: it works byte by byte, while a caption's
// letters may take several bytes and go through LowerLetter. The cast to unsigned char is needed
// because tolower is undefined for negative values, which bytes from 0x80 up have where char is
// signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The same value in three forms, since the tests ask different things of it: the spelling is
// compared with the catalogue, Raw is measured and checked as UTF-8, and Text is what gets
// compared with captions. For the line Close="&Close" Raw keeps the quotes and Text is &Close.
struct TValue {
  std::string SpelledKey;
  std::string Raw;   // as it stands after the "="
  std::string Text;  // as the INI reader gives it: blanks dropped, one pair of quotes removed
};

// The map is keyed in lower case so that a key spelt differently is still found and can be
// reported as misspelt rather than as missing. The spelling from the file is kept beside it for
// that report.
struct TSection {
  std::string SpelledName;
  std::map<std::string, TValue> Keys;  // by lower-case key
};

// The outcome of reading one file. Faults are gathered in Problems instead of stopping the reader,
// so one run shows them together and the keys that could be read are still checked.
struct TLanguageFile {
  // Stays false when the file could not be opened. Sections is empty then, so Find gives null for
  // every key; a test that skips null values needs to check this flag if it is to notice.
  bool Read = false;
  bool HasBom = false;
  std::vector<std::string> Problems;       // malformed lines, bare LF, duplicates
  std::map<std::string, TSection> Sections;  // by lower-case name

  // Looks up without regard to letter case and gives null when either the section or the key is
  // missing. The pointer leads into this object's maps, so it is good only while the TLanguageFile
  // lives and its entry stays.
  const TValue* Find(const std::string& section, const std::string& key) const {
    auto s = Sections.find(Lower(section));
    if (s == Sections.end()) return nullptr;
    auto k = s->second.Keys.find(Lower(key));
    return k == s->second.Keys.end() ? nullptr : &k->second;
  }
};

// Drops spaces and tabs at both ends and nothing else, so a stray CR stays visible. Blanks inside
// are kept: " a b " has its first letter at 1 and its last at 3, which gives the 3 characters "a
// b".
std::string Trim(const std::string& text) {
  const char* blanks = " \t";
  size_t first = text.find_first_not_of(blanks);
  // A text of blanks alone has no first character to keep. Without this return, substr would be
  // called with npos as its start and throw.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The order matters: blanks are dropped first so that the quotes stand at the ends, and blanks
// inside the quotes then survive. The value ' en ' in quotes therefore keeps its two blanks, while
// the same value without quotes loses them.
std::string IniText(const std::string& raw) {
  std::string text = Trim(raw);
  // Both ends must carry the same quote, and the length check keeps a lone quote from counting as
  // its own partner. A text like "%s" is not a valid date begins with a quote but ends with a
  // letter, so it is left whole.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  return text;
}

// A deliberately small reader of the shipped form: "[Section]" and "Key=Value" lines with CR LF
// ends, blank lines and ";" comments allowed; anything else is reported as a problem.
TLanguageFile ReadLanguageFile(const std::string& path) {
  TLanguageFile file;
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened is returned empty with Read still false; the caller decides
  // whether that fails its test.
  if (!in) return file;
  file.Read = true;
  // The stream iterators copy each byte, white space included, and binary mode keeps CR LF as it
  // is on disk, which the line check below depends on. The extra parentheses around the first
  // argument stop the line from being parsed as a function declaration.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (content.compare(0, Bom.size(), Bom) == 0) {
    file.HasBom = true;
    // The mark has to go before lines are split. Left in place it would stand in front of the
    // first "[", and that line would be reported as neither a section nor a key.
    content.erase(0, Bom.size());
  }
  // Points to the section that the following keys belong to, null until the first header. Nodes of
  // a std::map do not move when others are inserted, so the pointer stays good while later
  // sections are added.
  TSection* section = nullptr;
  size_t pos = 0;
  int lineNumber = 0;
  while (pos < content.size()) {
    ++lineNumber;
    size_t end = content.find('\n', pos);
    // Cuts up to the LF but leaves the CR on the line for the check below. On a last line without
    // LF, end is npos, and passing it as the length takes the rest of the file.
    std::string line = content.substr(pos, end == std::string::npos ? end : end - pos);
    // After the last LF pos equals the size and the loop ends, so a file that closes with CR LF
    // does not yield an extra empty line.
    pos = end == std::string::npos ? content.size() : end + 1;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // The faulty line is reported and still parsed, so that a wrong line end does not also make
    // its key look missing. The test for an empty line must stand before back(), which needs at
    // least one character.
    if (end == std::string::npos || line.empty() || line.back() != '\r') {
      file.Problems.push_back(where + "does not end with CR LF");
    } else {
      line.pop_back();
    }
    // Also guarantees that the line is not empty for the front() and back() calls that follow. A
    // comment must have its ";" in the first column; an indented one falls through and is judged
    // as a key line.
    if (Trim(line).empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string name = line.substr(1, line.size() - 2);
      // The count has to come before the operator[] below, which creates the section. A repeated
      // section is reported and its keys join those of the first one, with the later spelling of
      // the name kept.
      if (file.Sections.count(Lower(name))) file.Problems.push_back(where + "section repeated");
      section = &file.Sections[Lower(name)];
      section->SpelledName = name;
      continue;
    }
    // The line is split at the first "=", so a value may contain more of them, as the FilterHint
    // text does with "=, <, <=". A line that begins with "=" has no key and is refused with those
    // that have no "=" at all.
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      file.Problems.push_back(where + "neither a section nor a key: " + line);
      continue;
    }
    std::string key = line.substr(0, eq);
    std::string raw = line.substr(eq + 1);
    // Only the blanks next to the "=" and those before the key are reported here. The key is then
    // stored untrimmed, so "Close =" is filed under "close " and the catalogue test reports it as
    // missing and as unknown besides.
    if (Trim(key) != key || (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')))
      file.Problems.push_back(where + "blank around \"=\"");
    // Without a header there is nowhere to put the key, and the lines below would go through a
    // null pointer.
    if (!section) {
      file.Problems.push_back(where + "key before any section");
      continue;
    }
    // Checked before the assignment, which overwrites: of two equal keys the later value is the
    // one kept.
    if (section->Keys.count(Lower(key))) file.Problems.push_back(where + "key repeated: " + key);
    section->Keys[Lower(key)] = {key, raw, IniText(raw)};
  }
  return file;
}

// Decodes UTF-8; false on a malformed sequence.
bool DecodeUtf8(const std::string& bytes, std::vector<char32_t>& out) {
  // The index moves on by the length of each sequence, not by one. Code points are appended to
  // out, which is not cleared first, and on failure out still holds those decoded before the bad
  // sequence.
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = bytes[i];
    // The leading bits give the length: 110 begins two bytes, 1110 three, 11110 four. For 0xC4,
    // shifting right by 5 gives 6, so the length is 2. A continuation byte in this place, 0x80 to
    // 0xBF, matches none of the patterns and gets 0.
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The second condition keeps the inner loop from reading past the end when the text stops in
    // the middle of a letter.
    if (length == 0 || i + length > bytes.size()) return false;
    // The mask removes the length bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. Each further byte adds six bits. For C4 8D this starts with 4, and 4 shifted left
    // by 6 with 0x0D added gives 0x10D, the letter "č".
    char32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Indexed by the length: the lowest code point that really needs that many bytes. It rejects
    // overlong forms, such as C0 80, which would decode to 0 although 0 takes one byte. Surrogates
    // and values above 0x10FFFF are not valid in UTF-8 either.
    static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += length;
  }
  return true;
}

// Lower case for the letters an accelerator can carry in these languages (ASCII, Latin-1,
// Latin Extended-A).
char32_t LowerLetter(char32_t c) {
  // Upper and lower case lie 0x20 apart in ASCII and Latin-1: "Ä" 0xC4 becomes 0xE4. 0xD7 is the
  // multiplication sign in the midst of the capitals, and the range stops before 0xDF, "ß", which
  // is a small letter already.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  // In Latin Extended-A a capital is followed directly by its small letter, but which of the two
  // is even changes along the block. "Č" 0x10C is even and becomes 0x10D; "Ž" 0x17D is odd and
  // becomes 0x17E. 0x138, 0x149 and 0x178 lie between the ranges and come back unchanged.
  bool evenUpper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if ((evenUpper && c % 2 == 0) || (oddUpper && c % 2 == 1)) return c + 1;
  return c;
}

// Letters holds an entry for each mark, repeats included, so its size tells how many accelerators
// a caption has. The translation test relies on that count, the clash tests on the letters
// themselves.
struct TAccelerators {
  std::vector<char32_t> Letters;  // lower case, one per single "&"
  bool Dangling = false;          // an "&" at the end or before a blank
};

// Reads the accelerators out of a caption: "Con&vert to Unicode" gives "v", "Redo" gives none.
// Lower case is applied here, so that "&Open" and "S&orting" are seen to want the same letter.
TAccelerators AcceleratorsOf(const std::string& caption) {
  TAccelerators result;
  std::vector<char32_t> chars;
  // Works on code points rather than bytes, so that a letter of two bytes after the "&" counts as
  // one. A caption that is not UTF-8 gives no letters and no dangling mark; the catalogue test is
  // the one that reports the encoding.
  if (!DecodeUtf8(caption, chars)) return result;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != '&') continue;
    if (i + 1 < chars.size() && chars[i + 1] == '&') {  // "&&" is a literal ampersand
      // Together with the loop's own step this passes over both characters. Otherwise the second
      // "&" would be taken for a mark of its own.
      ++i;
      continue;
    }
    // Has to come before the read of the next character below, which does not exist when the "&"
    // is the last one.
    if (i + 1 == chars.size() || chars[i + 1] == ' ') {
      result.Dangling = true;
      continue;
    }
    result.Letters.push_back(LowerLetter(chars[i + 1]));
  }
  return result;
}

// Turns a letter back into bytes so that a clash can be named in a message and matched with the
// allowed lists. The three forms cover code points up to 0xFFFF. For 0x10D the two bytes are 0xC0
// | 4 and 0x80 | 0x0D, that is C4 8D.
std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Every ".lng" file in the folder is tested, so a new language is covered as soon as its file is
// there. The codes are sorted because the order in which a folder is listed is not specified.
std::vector<std::string> ShippedCodes() {
  std::vector<std::string> codes;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception. The loops over the codes would then check nothing, and it is TheThreeLanguagesShip
  // that fails.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(LanguagesDir, error))
    if (entry.path().extension() == ".lng") codes.push_back(entry.path().stem().string());
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::string PathOf(const std::string& code) { return LanguagesDir + "/" + code + ".lng"; }

// Starts each search one character after the last hit, so overlapping hits count too. In "%s of %s
// records" it finds "%s" twice.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Names the least that must ship; further languages are welcome. It also keeps the other tests
// from passing over an empty list of files.
TEST(LanguageFiles, TheThreeLanguagesShip) {
  std::vector<std::string> codes = ShippedCodes();
  for (const char* code : {"cs", "de", "en"})
    EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code << ".lng";
}

TEST(LanguageFiles, EveryFileHoldsExactlyTheCatalogue) {
  // Pins the size of the catalogue, so that adding or dropping an entry is a deliberate change in
  // two places. The number of sections below is pinned the same way.
  ASSERT_EQ(std::size(Catalogue), 242u);
  std::set<std::string> catalogueSections;
  for (const auto& entry : Catalogue) catalogueSections.insert(entry.Section);
  EXPECT_EQ(catalogueSections.size(), 14u);

  for (const std::string& code : ShippedCodes()) {
    SCOPED_TRACE(code + ".lng");
    TLanguageFile file = ReadLanguageFile(PathOf(code));
    // An ASSERT leaves the whole test, so languages later in the list are not looked at once a
    // file cannot be read. The EXPECT checks that follow go on to the end.
    ASSERT_TRUE(file.Read);
    EXPECT_TRUE(file.HasBom) << "the file must begin with the UTF-8 byte order mark";
    for (const std::string& problem : file.Problems) ADD_FAILURE() << problem;

    // Compares the spelling of section names, which Find would hide by ignoring case. When a
    // section is missing, the loop below reports each of its keys as well.
    for (const std::string& name : catalogueSections) {
      auto s = file.Sections.find(Lower(name));
      if (s == file.Sections.end())
        ADD_FAILURE() << "section missing: [" << name << "]";
      else
        EXPECT_EQ(s->second.SpelledName, name) << "section spelt differently";
    }
    std::set<std::string> expected;
    for (const auto& entry : Catalogue) {
      // Collected for the reverse check at the end. Added before the lookup, so a missing key is
      // entered as well.
      expected.insert(Lower(entry.Section) + "/" + Lower(entry.Key));
      const TValue* value = file.Find(entry.Section, entry.Key);
      if (!value) {
        ADD_FAILURE() << "key missing: " << entry.Section << "/" << entry.Key;
        continue;
      }
      EXPECT_EQ(value->SpelledKey, entry.Key) << "key spelt differently in " << entry.Section;
      // Only the verdict of the decoder matters here; the characters are thrown away.
      std::vector<char32_t> chars;
      EXPECT_TRUE(DecodeUtf8(value->Raw, chars)) << entry.Key << " is not UTF-8";
      // The reader keeps 2047 characters of a value; a longer text would be cut.
      EXPECT_LE(value->Raw.size(), 2047u) << entry.Key;
      // Tested on Text, so a value that is just a pair of quotes counts as empty too.
      EXPECT_FALSE(value->Text.empty()) << entry.Section << "/" << entry.Key << " is empty";
    }
    // The reverse direction: whatever the file holds beyond the catalogue. The comparison is in
    // lower case, so a key that differs only in case is reported once, as misspelt, and not again
    // as unknown.
    for (const auto& [lowerSection, section] : file.Sections)
      for (const auto& [lowerKey, value] : section.Keys)
        if (!expected.count(lowerSection + "/" + lowerKey))
          ADD_FAILURE() << "key not in the catalogue: " << section.SpelledName << "/"
                        << value.SpelledKey;
  }
}

// Ties en.lng to the English column of the catalogue, so that the two cannot drift apart.
// Comparing with Text rather than Raw leaves the file free to put a value in quotes.
TEST(LanguageFiles, EnglishFileHoldsTheBuiltInDefaults) {
  TLanguageFile file = ReadLanguageFile(PathOf("en"));
  ASSERT_TRUE(file.Read);
  for (const auto& entry : Catalogue) {
    const TValue* value = file.Find(entry.Section, entry.Key);
    if (!value) continue;  // reported by the catalogue test
    std::string english = entry.English;
    // A text without the mark must match exactly. One with it is split into the words before and
    // after the mark, and what stands between them in the file is taken as the address.
    size_t mark = english.find(SiteMark);
    if (mark == std::string::npos) {
      EXPECT_EQ(value->Text, english) << entry.Section << "/" << entry.Key;
      continue;
    }
    // The help text names a web site; any address may stand there, the words around it may not
    // change.
    std::string before = english.substr(0, mark);
    std::string after = english.substr(mark + SiteMark.size());
    const std::string& text = value->Text;
    // Must be an ASSERT: the sizes are unsigned, and for a shorter text the subtractions below
    // would wrap round to huge numbers. Being strictly longer means at least one character is left
    // for the address.
    ASSERT_GT(text.size(), before.size() + after.size()) << "help text without an address";
    EXPECT_EQ(text.substr(0, before.size()), before);
    EXPECT_EQ(text.substr(text.size() - after.size()), after);
    std::string address = text.substr(before.size(), text.size() - before.size() - after.size());
    // Calling rfind with position 0 tests just the beginning of the text, so this asks whether the
    // address starts with the scheme.
    EXPECT_EQ(address.rfind("https://", 0), 0u) << address;
    // A blank would mean that extra words have slipped in beside the address, which the two
    // comparisons above cannot see.
    EXPECT_EQ(address.find(' '), std::string::npos) << address;
  }
}

// Compares each file, the English one included, with the English column for the things a
// translator can break without noticing. The accelerator checks hold for all sections, those for
// "%s" and the full stop only for Messages.
TEST(LanguageFiles, TranslationsKeepAcceleratorsPlaceholderAndFullStops) {
  for (const std::string& code : ShippedCodes()) {
    SCOPED_TRACE(code + ".lng");
    TLanguageFile file = ReadLanguageFile(PathOf(code));
    for (const auto& entry : Catalogue) {
      const TValue* value = file.Find(entry.Section, entry.Key);
      if (!value) continue;  // reported by the catalogue test
      const std::string where = std::string(entry.Section) + "/" + entry.Key + " = " + value->Text;
      TAccelerators translated = AcceleratorsOf(value->Text);
      EXPECT_FALSE(translated.Dangling) << where;
      // Compares how many marks there are, not which letters: a translation is free to choose its
      // own. "Redo" has none in English, so its translation may not gain one.
      EXPECT_EQ(translated.Letters.size(), AcceleratorsOf(entry.English).Letters.size())
          << "a caption with an accelerator keeps exactly one, one without gets none: " << where;
      if (std::string(entry.Section) == "Messages") {
        // Looks at the last byte, so a closing blank inside quotes or another full stop character
        // than "." fails.
        EXPECT_TRUE(!value->Text.empty() && value->Text.back() == '.') << where;
        size_t placeholders = Count(entry.English, "%s");
        EXPECT_EQ(Count(value->Text, "%s"), placeholders) << where;
        // As many "%" as "%s" means that each "%" begins a "%s". With one placeholder in English,
        // a text holding "%s" and also "100%" counts 2 against 1 and fails.
        EXPECT_EQ(Count(value->Text, "%"), placeholders) << "a stray % directive: " << where;
      }
    }
  }
}

// Letters are compared within one group at a time, and only between captions that can be on screen
// together. New record and Cancel changes share a button, so they may use the same letter.
TEST(LanguageFiles, AcceleratorsDoNotClashWithinAMenuOrToolBar) {
  for (const std::string& code : ShippedCodes()) {
    SCOPED_TRACE(code + ".lng");
    TLanguageFile file = ReadLanguageFile(PathOf(code));
    // Kept for the whole file, across groups and combinations. The group's name is part of each
    // entry, so the same letter in two groups stays two entries.
    std::set<std::string> clashes;
    for (const TAcceleratorGroup& group : AcceleratorGroups) {
      // Every combination of the captions that can show together.
      std::vector<size_t> choice(group.Controls.size(), 0);
      // One pass for each combination. The data editor tool bar has one control with two captions
      // and the rest with one, so it takes two passes; its English clash on "a", between "C&ancel
      // changes" and "Se&arch", shows in the second pass only.
      while (true) {
        // Built afresh in every pass. Kept from one pass to the next, it would mix captions that
        // do not show at the same time, and would count each unchanged caption again as a clash
        // with itself.
        std::map<char32_t, std::vector<std::string>> owners;
        for (size_t c = 0; c < group.Controls.size(); ++c) {
          const auto& [section, key] = group.Controls[c].Captions[choice[c]];
          const TValue* value = file.Find(section, key);
          if (!value) continue;  // reported by the catalogue test
          for (char32_t letter : AcceleratorsOf(value->Text).Letters)
            owners[letter].push_back(value->Text);
        }
        for (const auto& [letter, captions] : owners) {
          if (captions.size() < 2) continue;
          std::string clash = std::string(group.Name) + ": " + Utf8Of(letter);
          // The same clash turns up in each combination that contains both captions; insert tells
          // whether it is new, so it is reported once.
          if (clashes.insert(clash).second) {
            std::ostringstream list;
            for (const std::string& caption : captions) list << " \"" << caption << "\"";
            // An allowed English clash is silent here but has already been entered in clashes,
            // which the check after the loop over the groups needs.
            if (code != "en" || !EnglishDefaultClashes.count(clash))
              ADD_FAILURE() << clash << " is shared by" << list.str();
          }
        }
        // Steps to the next combination as a counter with a digit per control. A digit that
        // reaches the number of its captions goes back to 0 and carries into the next one; a digit
        // that does not reach it ends the loop.
        size_t c = 0;
        while (c < choice.size() && ++choice[c] == group.Controls[c].Captions.size())
          choice[c++] = 0;
        // The carry has run past the last control, so the digits are all 0 again and every
        // combination has been seen.
        if (c == choice.size()) break;
      }
    }
    if (code == "en") {
      // If the English defaults change, this list must follow them.
      for (const std::string& known : EnglishDefaultClashes)
        EXPECT_TRUE(clashes.count(known)) << "no longer a clash in English: " << known;
    }
  }
}

// Every letter any caption of the group can show, with the captions that carry it.
std::map<char32_t, std::vector<std::string>> LettersOf(const TLanguageFile& file,
                                                        const TAcceleratorGroup& group) {
  // Takes in both captions of a button that changes, unlike the clash test, which shows one at a
  // time. Here a letter counts if it can appear at all, since a main-menu letter is out of reach
  // whenever that caption shows.
  std::map<char32_t, std::vector<std::string>> letters;
  for (const TControl& control : group.Controls)
    for (const auto& [section, key] : control.Captions) {
      const TValue* value = file.Find(section, key);
      if (!value) continue;  // reported by the catalogue test
      for (char32_t letter : AcceleratorsOf(value->Text).Letters)
        letters[letter].push_back(value->Text);
    }
  return letters;
}

// Compares the letters of the main menu bar with those of each child window. In English "&Open"
// meets "S&orting" in the data editor, which gives the entry "data editor tool bar: o" of the
// allowed list.
TEST(LanguageFiles, MainMenuLettersStayReachableFromEveryChildWindow) {
  for (const std::string& code : ShippedCodes()) {
    SCOPED_TRACE(code + ".lng");
    TLanguageFile file = ReadLanguageFile(PathOf(code));
    const auto mainLetters = LettersOf(file, GroupNamed(MainMenuBar));
    // The map has one entry per distinct letter, so a size below the number of items means that
    // two items share a letter or that one has none. The comparison would then be incomplete, and
    // the test goes on to the next language.
    if (mainLetters.size() != GroupNamed(MainMenuBar).Controls.size()) {
      ADD_FAILURE() << "the main menu bar needs a letter of its own for every item";
      continue;
    }
    std::set<std::string> clashes;
    for (const char* child : ChildWindowGroups) {
      for (const auto& [letter, childCaptions] : LettersOf(file, GroupNamed(child))) {
        auto main = mainLetters.find(letter);
        // A letter that the main menu does not use hides nothing and is passed over.
        if (main == mainLetters.end()) continue;
        std::string clash = std::string(child) + ": " + Utf8Of(letter);
        // Entered before the allowance for English is looked at, so that the check at the end can
        // tell which of the allowed clashes still exist.
        clashes.insert(clash);
        if (code == "en" && EnglishDefaultCrossClashes.count(clash)) continue;
        std::ostringstream list;
        for (const std::string& caption : childCaptions) list << " \"" << caption << "\"";
        // Names the main-menu caption that is hidden, followed by the captions of the child window
        // that take its letter.
        ADD_FAILURE() << clash << ": main menu \"" << main->second.front()
                      << "\" is out of reach behind" << list.str();
      }
    }
    if (code == "en") {
      // If the English defaults change, this list must follow them.
      for (const std::string& known : EnglishDefaultCrossClashes)
        EXPECT_TRUE(clashes.count(known)) << "no longer a clash in English: " << known;
    }
  }
}

// The program's own reader gives every text of every shipped file exactly as it stands there,
// in UTF-8, whatever the machine's code page is.
TEST(LanguageFiles, ProgramReadsEveryShippedText) {
  // Makes the parent of the language folder the program folder, so that the shipped files are
  // found in its "languages" folder. The path ends with a slash, as the one from ProgramDir does.
  SetProgramDirForTests(LanguagesDir + "/../");
  TLocalization localization;
  // A default that no shipped text should equal. With the English text as default, a lookup that
  // failed would still match in en.lng and go unnoticed. The blank after \x01 also ends the
  // escape, which would otherwise take the "a" and "b" of the word as hex digits.
  const std::string absent = "\x01 absent";
  for (const std::string& code : ShippedCodes()) {
    SCOPED_TRACE(code + ".lng");
    TLanguageFile file = ReadLanguageFile(PathOf(code));
    // One object is switched through the languages in turn, so a text left over from the previous
    // language would show as a mismatch too.
    localization.SetLanguage(code);
    for (const auto& entry : Catalogue) {
      const TValue* value = file.Find(entry.Section, entry.Key);
      if (!value) continue;  // reported by the catalogue test
      // Sets the program's reader against the small one in this test. The two must agree on
      // dropping blanks and quotes, so a change to that rule in the program needs the same change
      // in IniText.
      EXPECT_EQ(localization.GetString(entry.Section, entry.Key, absent), value->Text)
          << entry.Section << "/" << entry.Key;
    }
  }
}

}  // namespace
