/*
 * Lets the user say how a CSV file is to be read into a table, and shows its first lines under
 * those choices before anything is imported. The constructor starts from a guess made on the head
 * of the file, lays the choices remembered in the configuration file over it and puts the result
 * into the boxes. From then on the boxes and Columns are the only state of the choices: Choices
 * gathers them, and Refresh builds the whole preview from them anew. A change of the delimiter,
 * encoding or header box guesses the columns again first, other changes keep them. Import stores
 * the choices for the next time and accepts the dialog.
 */
#include "dataeditor/importDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/uKonfig.h"
#include "dataeditor/importReport.h"
#include "platform/codePage.h"
#include "platform/errors.h"
#include "platform/formatSettings.h"
#include "platform/iniFile.h"
#include "platform/textForm.h"
#include "widgets/qtText.h"

namespace {

const char* const Section = "ImportDialog";

// The delimiter box's entries; the last one takes the text box's character.
const char Delimiters[] = {',', ';', '\t'};
// Equals the number of entries in Delimiters, so a smaller item index can be used in that array
// directly. A new delimiter needs this number raised and a text in Localize.
constexpr int OtherDelimiterItem = 3;

struct TEncodingItem {
  int Number;
  const char* Name;
  const char* Key;  // the script's name (language key); nullptr: none
  const char* Default;
};
// The order is that of the encoding box: the constructor adds one item per entry with Number as
// its data, and FillEncodings later sets the texts by the same index. Choices are read and set
// through Number, so entries may be reordered without touching the remembered settings.
const TEncodingItem Encodings[] = {
    {CsvUtf8, "UTF-8", nullptr, nullptr},
    {1250, "Windows-1250", "CentralEuropean", "Central European"},
    {1251, "Windows-1251", "Cyrillic", "Cyrillic"},
    {1252, "Windows-1252", "Western", "Western"},
    {1253, "Windows-1253", "Greek", "Greek"},
    {1254, "Windows-1254", "Turkish", "Turkish"},
    {1255, "Windows-1255", "Hebrew", "Hebrew"},
    {1256, "Windows-1256", "Arabic", "Arabic"},
    {1257, "Windows-1257", "Baltic", "Baltic"},
    {1258, "Windows-1258", "Vietnamese", "Vietnamese"},
    {CsvLatin1, "ISO 8859-1", "Western", "Western"},
    {CsvLatin2, "ISO 8859-2", "CentralEuropean", "Central European"},
};

// The first line of the head as it stands (its shape: a file with the same header line is
// read with the same choices again).
std::string FirstLine(std::string_view head) {
  // A UTF-8 byte order mark is left out, so the same header line gives the same hash with and
  // without it.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  // Without a line break the search gives npos, and substr then takes the whole head.
  const size_t end = head.find_first_of("\r\n");
  return std::string(head.substr(0, end));
}

// A 64-bit hash as 16 hex digits, under which the header line is remembered instead of its text.
// The values lie in users' configuration files: with another calculation no remembered line would
// match, and the choices kept with it would be ignored. The multiplication wraps around, which is
// defined for unsigned numbers.
std::string Hash(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  // 16 digits and the closing zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The field number of each CSV column, separated by commas, with -1 for a column left out: {2, -1,
// 0} becomes "2,-1,0". ColumnsOf reads it back.
std::string ColumnsText(const std::vector<int>& columns) {
  std::string text;
  for (size_t i = 0; i < columns.size(); ++i) text += (i ? "," : "") + std::to_string(columns[i]);
  return text;
}

// Takes the whole list or nothing: one entry that is no number, is below -1 or names a field the
// table does not have gives an empty result, on which the constructor guesses the columns instead.
// "2,-1,5" for a table of four fields is thus dropped entirely, as 5 is not below 4.
std::vector<int> ColumnsOf(const std::string& text, size_t fields) {
  std::vector<int> columns;
  size_t at = 0;
  while (at <= text.size() && !text.empty()) {
    // For the last entry find gives npos, cut here to the text's end; at then becomes one more
    // than the size and the loop ends.
    const size_t comma = std::min(text.find(',', at), text.size());
    int32_t f = -1;
    if (!IniParseInteger(text.substr(at, comma - at), f) || f < -1 || f >= static_cast<int32_t>(fields)) return {};
    columns.push_back(f);
    at = comma + 1;
  }
  return columns;
}

QString Number(size_t n) { return QString::number(static_cast<qulonglong>(n)); }

}  // namespace

// A cell as the field will hold it: a number of a line that passes in the form the user sees
// (digit groups gone, his decimal separator); any other cell as the file has it.
std::string TImportDialogF::Landing(const TCsvPreviewLine& line, size_t column, const TCsvChoices& c) const {
  // The column must be below line.Cells.size(); Refresh checks that, as lines may have fewer cells
  // than the grid has columns.
  const std::string& cell = line.Cells[column];
  const int field = column < Columns.size() ? Columns[column] : -1;
  if (line.IsHeader || line.Fails || field < 0 || cell.empty()) return cell;
  const TFieldType type = Table.FieldDefs()[static_cast<size_t>(field)].Type;
  std::string plain;
  if (type == TFieldType::Integer) {
    int32_t value = 0;
    // The number is read in two steps: CsvPlainNumber takes the file's decimal separator into
    // account, and the plain text it leaves is read by fixed rules. If either step refuses, the
    // cell falls through to its text in the file.
    if (CsvPlainNumber(cell, c.Decimal, plain) && TextToInteger(plain, value)) return std::to_string(value);
  } else if (type == TFieldType::Float) {
    double value = 0;
    if (CsvPlainNumber(cell, c.Decimal, plain) && TextToFloat(plain, '.', value))
      return FloatToText15(value, DecimalSeparator());
  }
  return cell;
}

// The order matters: the items are added before the signals are connected, so filling the boxes
// triggers nothing; the choices are settled before Localize and ApplyChoices, the last of which
// makes the first preview.
TImportDialogF::TImportDialogF(QWidget* owner, TTable& table, std::string head, const QString& fileName,
                               std::string tableName)
    : QDialog(owner), TMyForm(this), Table(table), Head(std::move(head)), FileName(fileName),
      TableName(std::move(tableName)) {
  setObjectName(QStringLiteral("importDialogF"));
  setModal(true);
  resize(820, 520);
  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(this);
  Label1->setTextFormat(Qt::PlainText);
  layout->addWidget(Label1);

  auto* grid = new QGridLayout;
  Label2 = new QLabel(this);
  ComboBox1 = new QComboBox(this);
  // Items without text, here and in the boxes below, hold the places: Localize sets texts by index
  // and cannot add an item.
  for (int i = 0; i <= OtherDelimiterItem; ++i) ComboBox1->addItem(QString());
  Edit1 = new QLineEdit(this);
  Edit1->setMaxLength(1);
  Edit1->setMaximumWidth(40);
  auto* delimiterRow = new QHBoxLayout;
  delimiterRow->addWidget(ComboBox1, 1);
  delimiterRow->addWidget(Edit1);
  Label2->setBuddy(ComboBox1);
  grid->addWidget(Label2, 0, 0);
  grid->addLayout(delimiterRow, 0, 1);
  Label3 = new QLabel(this);
  ComboBox2 = new QComboBox(this);
  for (size_t i = 0; i < std::size(Encodings); ++i) ComboBox2->addItem(QString(), Encodings[i].Number);
  Label3->setBuddy(ComboBox2);
  grid->addWidget(Label3, 0, 2);
  grid->addWidget(ComboBox2, 0, 3);
  Label4 = new QLabel(this);
  ComboBox3 = new QComboBox(this);
  ComboBox3->addItem(QString(), int('.'));
  ComboBox3->addItem(QString(), int(','));
  Label4->setBuddy(ComboBox3);
  grid->addWidget(Label4, 1, 0);
  grid->addWidget(ComboBox3, 1, 1);
  CheckBox1 = new QCheckBox(this);
  grid->addWidget(CheckBox1, 1, 2, 1, 2);
  Label5 = new QLabel(this);
  ComboBox4 = new QComboBox(this);
  // One item per TCsvTakenKey value, in the order of the values 0 to 2: the index is cast to the
  // enum and back.
  for (int i = 0; i < 3; ++i) ComboBox4->addItem(QString());
  Label5->setBuddy(ComboBox4);
  grid->addWidget(Label5, 2, 0);
  grid->addWidget(ComboBox4, 2, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);

  Label7 = new QLabel(this);
  Label7->setWordWrap(true);
  layout->addWidget(Label7);
  Grid1 = new QTableWidget(this);
  Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid1->setSelectionMode(QAbstractItemView::NoSelection);
  Grid1->horizontalHeader()->setVisible(false);
  Grid1->horizontalHeader()->setStretchLastSection(true);
  Grid1->setWordWrap(false);
  Grid1->setFocusPolicy(Qt::NoFocus);  // the column boxes in it take the keyboard
  Grid1->setTabKeyNavigation(false);
  Label7->setBuddy(Grid1);
  layout->addWidget(Grid1, 1);
  Label6 = new QLabel(this);
  Label6->setWordWrap(true);
  Label6->setTextFormat(Qt::PlainText);
  layout->addWidget(Label6);

  Button1 = new QPushButton(this);
  Button1->setDefault(true);
  Button2 = new QPushButton(this);
  // Only Import stores the choices; Cancel leaves the remembered ones as they were.
  connect(Button1, &QPushButton::clicked, this, [this] {
    Remember();
    accept();
  });
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  layout->addLayout(buttons);

  // For boxes that change how the head splits into columns or which line names them. While
  // ApplyChoices fills the boxes, both this and refresh stay quiet.
  const auto shape = [this] {
    if (!Filling) ShapeChanged();
  };
  // For boxes that leave the columns as they are: the user's fields for them are kept.
  const auto refresh = [this] {
    if (!Filling) Refresh();
  };
  // The text box follows the item even while Filling is set; only the new guess is held back.
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this, shape] {
    Edit1->setEnabled(ComboBox1->currentIndex() == OtherDelimiterItem);
    shape();
  });
  connect(Edit1, &QLineEdit::textChanged, this, shape);
  connect(ComboBox2, &QComboBox::currentIndexChanged, this, shape);
  connect(CheckBox1, &QCheckBox::toggled, this, shape);
  connect(ComboBox3, &QComboBox::currentIndexChanged, this, refresh);
  connect(ComboBox4, &QComboBox::currentIndexChanged, this, refresh);

  // The guess, and what was chosen last for this table: all of it for a file with the same
  // header line, else what belongs to the user rather than the file (the taken-key choice, and
  // which single-byte encoding his files are in).
  TCsvChoices c = GuessCsvChoices(Table, Head);
  if (Konfig) {
    const TIniFile ini(Konfig->FileName());
    const std::string section = SectionName();
    const int32_t taken = ini.ReadInteger(section, "takenKey", -1);
    // Checked before the cast, so a missing or foreign number in the file leaves the guess in
    // place.
    if (taken >= 0 && taken <= 2) c.TakenKey = static_cast<TCsvTakenKey>(taken);
    const int32_t encoding = ini.ReadInteger(section, "encoding", 0);
    const bool bom = Head.substr(0, 3) == "\xEF\xBB\xBF";
    // For a file with another header line, a remembered single-byte encoding replaces a guessed
    // single-byte one only. A guess of UTF-8 stands.
    if (IsCsvEncoding(encoding) && encoding != CsvUtf8 && c.Encoding != CsvUtf8) c.Encoding = encoding;
    // From here on the file counts as the same kind as last time, and each remembered value that
    // passes its check replaces the guess.
    if (ini.ReadString(section, "firstLine", "") == Hash(FirstLine(Head))) {
      const int32_t delimiter = ini.ReadInteger(section, "delimiter", 0);
      // The same limits as for a typed delimiter: one ASCII character that is not a quote or a
      // line break. 0, the default for a missing entry, fails too.
      if (delimiter > 0 && delimiter < 128 && delimiter != '"' && delimiter != '\r' && delimiter != '\n')
        c.Delimiter = static_cast<char>(delimiter);
      // With the same header line the remembered encoding may also overrule a guess of UTF-8 or be
      // UTF-8 itself, but not against a byte order mark.
      if (IsCsvEncoding(encoding) && !bom) c.Encoding = encoding;
      const int32_t decimal = ini.ReadInteger(section, "decimal", 0);
      if (decimal == '.' || decimal == ',') c.Decimal = static_cast<char>(decimal);
      const int32_t header = ini.ReadInteger(section, "header", -1);
      if (header == 0 || header == 1) c.Header = header ? TCsvHeader::Yes : TCsvHeader::No;
      const std::vector<int> columns = ColumnsOf(ini.ReadString(section, "columns", ""), Table.FieldDefs().size());
      // Comes after the delimiter, encoding and header are settled, since a new guess of the
      // columns reads the head by them.
      c.Columns = columns.empty() ? GuessCsvColumns(Table, Head, c) : columns;
    }
  }
  // The grid has no rows yet, so Localize makes no preview here; ApplyChoices makes it once the
  // boxes hold the choices.
  Localize();
  ApplyChoices(c);
}

// The section of the configuration file for this table. Brackets and control characters would
// break the section's heading line and become "_": a table "a[b]" gives "Import a_b_". The cast
// keeps bytes above 127 from counting as negative and so as control characters.
std::string TImportDialogF::SectionName() const {
  std::string name = "Import " + TableName;
  for (char& ch : name)
    if (ch == ']' || ch == '[' || static_cast<unsigned char>(ch) < ' ') ch = '_';
  return name;
}

// Sets all boxes under Filling and refreshes once at the end. Without the flag, each changed box
// would build a preview from half-set choices, and the delimiter, encoding and header boxes would
// also replace Columns by a guess.
void TImportDialogF::ApplyChoices(const TCsvChoices& c) {
  Filling = true;
  // ";" is found at index 1, which is its item too; a character not in the list, such as "|", goes
  // to the text box.
  const char* const at = std::find(std::begin(Delimiters), std::end(Delimiters), c.Delimiter);
  if (at != std::end(Delimiters)) {
    ComboBox1->setCurrentIndex(static_cast<int>(at - Delimiters));
    Edit1->clear();
  } else {
    ComboBox1->setCurrentIndex(OtherDelimiterItem);
    Edit1->setText(QString(QLatin1Char(c.Delimiter)));
  }
  // Set here as well, because the box sends no signal when its index stays the same.
  Edit1->setEnabled(ComboBox1->currentIndex() == OtherDelimiterItem);
  const int encoding = ComboBox2->findData(c.Encoding);
  // An encoding that is not in the box falls back to this computer's code page.
  ComboBox2->setCurrentIndex(encoding >= 0 ? encoding : ComboBox2->findData(AnsiCodePage().Number()));
  ComboBox3->setCurrentIndex(c.Decimal == ',' ? 1 : 0);
  CheckBox1->setChecked(c.Header == TCsvHeader::Yes);
  ComboBox4->setCurrentIndex(static_cast<int>(c.TakenKey));
  Columns = c.Columns;
  Filling = false;
  Refresh();
}

// Reads the boxes back into one value; the preview, the new guess of columns and Remember all go
// through it, so they see the same choices.
TCsvChoices TImportDialogF::Choices() const {
  TCsvChoices c;
  const int item = ComboBox1->currentIndex();
  if (item >= 0 && item < OtherDelimiterItem) {
    c.Delimiter = Delimiters[item];
  } else {
    const QString text = Edit1->text();
    // One character of ASCII, not a quote or a line break: the CSV rules take no other.
    const QChar ch = text.isEmpty() ? QChar() : text[0];
    // An empty text box or a character that cannot be a delimiter, such as "é", counts as a comma,
    // so the preview has a usable delimiter while the user is still typing.
    c.Delimiter = ch.unicode() > 0 && ch.unicode() < 128 && ch != QLatin1Char('"') ? static_cast<char>(ch.unicode()) : ',';
  }
  c.Encoding = ComboBox2->currentData().toInt();
  c.Decimal = static_cast<char>(ComboBox3->currentData().toInt());
  c.Header = CheckBox1->isChecked() ? TCsvHeader::Yes : TCsvHeader::No;
  c.Columns = Columns;
  // A box without a current item gives -1, taken as the first choice.
  c.TakenKey = static_cast<TCsvTakenKey>(std::max(ComboBox4->currentIndex(), 0));
  return c;
}

// Writes the keys the constructor reads, in the same forms; a change to one needs the other.
// Without a configuration nothing is stored. A TError from opening or writing the file is dropped,
// so the dialog is still accepted.
void TImportDialogF::Remember() const {
  if (!Konfig) return;
  const TCsvChoices c = Choices();
  try {
    TIniFile ini(Konfig->FileName());
    const std::string section = SectionName();
    ini.WriteInteger(section, "delimiter", static_cast<unsigned char>(c.Delimiter));
    ini.WriteInteger(section, "encoding", c.Encoding);
    ini.WriteInteger(section, "decimal", static_cast<unsigned char>(c.Decimal));
    ini.WriteInteger(section, "header", c.Header == TCsvHeader::Yes ? 1 : 0);
    ini.WriteInteger(section, "takenKey", static_cast<int32_t>(c.TakenKey));
    ini.WriteString(section, "columns", ColumnsText(c.Columns));
    ini.WriteString(section, "firstLine", Hash(FirstLine(Head)));
  } catch (const TError&) {
    // Remembering is a help, not part of the import.
  }
}

// Fields the user chose for columns are given up here: after another split, column 2 may hold
// quite different data.
void TImportDialogF::ShapeChanged() {
  Columns = GuessCsvColumns(Table, Head, Choices());
  Refresh();
}

// Runs inside the signal of one of the column boxes. The number of columns stays the same, so
// Refresh keeps the boxes, including the one that is calling.
void TImportDialogF::ColumnChosen(int column, int field) {
  if (column < 0 || static_cast<size_t>(column) >= Columns.size()) return;
  // Another column with the same field keeps it until the user changes one of them (stepping
  // through a box's fields with the keyboard passes over theirs): the import waits for that.
  Columns[static_cast<size_t>(column)] = field;
  Refresh();
}

// nullptr for a column without a box, such as the note column.
QComboBox* TImportDialogF::ColumnBox(int column) const {
  return qobject_cast<QComboBox*>(Grid1->cellWidget(0, column));
}

// Row 0 is the first line of the preview; the grid's own row 0 holds the column boxes, hence the 1
// added. Empty when the grid has no such cell.
QString TImportDialogF::Note(int row) const {
  const QTableWidgetItem* item = Grid1->item(row + 1, Grid1->columnCount() - 1);
  return item ? item->text() : QString();
}

// Reads the head again by the current choices and redraws everything that depends on them: column
// boxes, lines, notes, summary and the state of the Import button. Must not run while Filling is
// set.
void TImportDialogF::Refresh() {
  const TCsvChoices c = Choices();
  Shown = CsvPreview(Table, Head, c);
  // The wider of file and choices counts, and new columns start as left out. With fields {0, 1, 2}
  // and a line of five cells, Columns becomes {0, 1, 2, -1, -1} and the notes go to grid column 5.
  size_t columns = std::max(Shown.Columns, Columns.size());
  if (Columns.size() < columns) Columns.resize(columns, -1);
  const int noteColumn = static_cast<int>(columns);
  // Above each column the field it goes to. The boxes are made anew only when the columns
  // change (never from a box's own signal: the box would be freed under it).
  const std::vector<TFieldDef>& defs = Table.FieldDefs();
  if (RebuildBoxes || Grid1->columnCount() != noteColumn + 1) {
    RebuildBoxes = false;
    // Taking the rows away removes the old boxes too, so each column gets a fresh one.
    Grid1->setRowCount(0);
    Grid1->setColumnCount(noteColumn + 1);
    Grid1->setRowCount(1);
    for (int col = 0; col < noteColumn; ++col) {
      auto* box = new QComboBox(Grid1);
      box->addItem(Loc(Section, "Skip", "(skip)"), -1);
      for (size_t f = 0; f < defs.size(); ++f)
        box->addItem(QString::fromStdString(Table.TextForm().ToUtf8(defs[f].Name)), static_cast<int>(f));
      // activated comes only from the user's choice, not from setCurrentIndex below; otherwise
      // setting the boxes would call Refresh again from within itself.
      connect(box, &QComboBox::activated, this, [this, col, box](int index) {
        ColumnChosen(col, box->itemData(index).toInt());
      });
      Grid1->setCellWidget(0, col, box);
    }
    // The keyboard goes from the choices through the column boxes to the buttons.
    QWidget* last = ComboBox4;
    for (int col = 0; col < noteColumn; ++col) {
      QWidget::setTabOrder(last, ColumnBox(col));
      last = ColumnBox(col);
    }
    QWidget::setTabOrder(last, Button1);
    QWidget::setTabOrder(Button1, Button2);
  }
  // -1 is the data of the "(skip)" item, so columns left out are found the same way as fields.
  for (int col = 0; col < noteColumn; ++col)
    if (QComboBox* box = ColumnBox(col)) box->setCurrentIndex(box->findData(Columns[static_cast<size_t>(col)]));
  // One row more than lines, for the boxes; rows left from a longer preview go.
  Grid1->setRowCount(static_cast<int>(Shown.Lines.size()) + 1);
  // The empty first title belongs to the row of boxes. The others are the line numbers of the
  // file, which need not be the grid's row numbers.
  QStringList rowTitles{QString()};
  auto* noteTitle = new QTableWidgetItem(Loc(Section, "Note", "Note"));
  QFont bold = noteTitle->font();
  bold.setBold(true);
  noteTitle->setFont(bold);
  Grid1->setItem(0, noteColumn, noteTitle);

  size_t failing = 0;
  const QColor failColour(255, 205, 205), skipColour(225, 225, 225), replaceColour(215, 230, 255);
  for (size_t r = 0; r < Shown.Lines.size(); ++r) {
    const TCsvPreviewLine& line = Shown.Lines[r];
    const int row = static_cast<int>(r) + 1;
    rowTitles << QString::number(line.Line);
    QString note;
    QColor colour;
    // The first state that applies gives the note and colour, so a failure is shown before
    // anything else about the line.
    if (line.Fails) {
      ++failing;
      const QString field = QString::fromStdString(Table.TextForm().ToUtf8(line.Failure.Field));
      note = (field.isEmpty() ? QString() : field + QStringLiteral(": ")) + TImportReportF::ReasonText(line.Failure);
      colour = failColour;
    } else if (line.IsHeader) {
      note = Loc(Section, "HeaderLine", "header");
    } else if (line.Skipped) {
      note = Loc(Section, "WouldSkip", "left out: the key is taken");
      colour = skipColour;
    } else if (line.Replaces) {
      note = Loc(Section, "WouldReplace", "replaces the stored record");
      colour = replaceColour;
    }
    // The last round writes the note. A line with fewer cells than columns gets empty items, which
    // still take the line's colour.
    for (int col = 0; col <= noteColumn; ++col) {
      QString text;
      if (col < noteColumn && static_cast<size_t>(col) < line.Cells.size()) {
        text = QString::fromStdString(Landing(line, static_cast<size_t>(col), c));
        // Line breaks within a cell become spaces. The pair CR LF goes first, so that it gives one
        // space and leaves no CR behind.
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
      } else if (col == noteColumn) {
        text = note;
      }
      // Each cell gets a new item, which replaces the former one, so no colour or font of an
      // earlier preview remains.
      auto* item = new QTableWidgetItem(text);
      if (line.IsHeader) item->setFont(bold);
      if (colour.isValid()) item->setBackground(colour);
      if (!note.isEmpty()) item->setToolTip(note);
      // Grey text marks a column that goes to no field.
      if (col < noteColumn && Columns[static_cast<size_t>(col)] < 0) item->setForeground(QColor(128, 128, 128));
      Grid1->setItem(row, col, item);
    }
  }
  Grid1->setVerticalHeaderLabels(rowTitles);
  Grid1->resizeColumnsToContents();
  // Long cells are cut at 260 pixels, and 110 leaves room for the box above. The note column is
  // not limited and takes the rest of the width.
  for (int col = 0; col < noteColumn; ++col) Grid1->setColumnWidth(col, std::clamp(Grid1->columnWidth(col), 110, 260));

  QStringList summary;
  // The header line is shown but is no record: four lines with a header count as three.
  const size_t records = static_cast<size_t>(std::count_if(Shown.Lines.begin(), Shown.Lines.end(),
                                                           [](const TCsvPreviewLine& l) { return !l.IsHeader; }));
  if (failing == 0)
    summary << Filled(Loc(Section, "SummaryOk", "Records shown: %s; none of them fails."), {Number(records)});
  else
    summary << Filled(Loc(Section, "SummaryFail",
                          "Records shown: %s; that would fail: %s, in red. Nothing is imported while a line of the file fails."),
                      {Number(records), Number(failing)});
  for (const TCsvFailure& f : Shown.Others) summary << TImportReportF::ReasonText(f);
  // A field may take one column only.
  QString twice;
  // Stops at the first field found twice; columns left out may repeat. {2, -1, 2, -1} names field
  // 2, from the first and third columns.
  for (size_t a = 0; a < Columns.size() && twice.isEmpty(); ++a)
    for (size_t b = a + 1; b < Columns.size() && twice.isEmpty(); ++b)
      if (Columns[a] >= 0 && Columns[a] == Columns[b])
        twice = QString::fromStdString(Table.TextForm().ToUtf8(defs[static_cast<size_t>(Columns[a])].Name));
  // Takes the place of the summary, whose counts matter only once each field has one column.
  if (!twice.isEmpty())
    summary = QStringList{Filled(Loc(Section, "TwoColumns",
                                     "Two columns go to the field \"%s\": choose another field or (skip) for one of them."),
                                 {twice})};
  // Only a field chosen twice locks the button. Failing lines in the preview do not; the summary
  // tells the user what they mean.
  Button1->setEnabled(twice.isEmpty());
  Label6->setText(summary.join(QLatin1Char(' ')));
}

// Sets every text by the index of its item, so it can run again on a filled dialog without
// changing the choices.
void TImportDialogF::Localize() {
  setWindowTitle(Loc(Section, "WindowCaption", "Import from a CSV file"));
  Label1->setText(Filled(Loc(Section, "File", "File: %s"), {FileName}));
  Label2->setText(Loc(Section, "Delimiter", "&Delimiter:"));
  ComboBox1->setItemText(0, Loc(Section, "Comma", "comma ,"));
  ComboBox1->setItemText(1, Loc(Section, "Semicolon", "semicolon ;"));
  ComboBox1->setItemText(2, Loc(Section, "Tab", "tab"));
  ComboBox1->setItemText(3, Loc(Section, "Other", "other:"));
  Label3->setText(Loc(Section, "Encoding", "&Encoding:"));
  FillEncodings();
  Label4->setText(Loc(Section, "Decimal", "Decimal &separator:"));
  ComboBox3->setItemText(0, Loc(Section, "DecimalPoint", "point: 1,234.5"));
  ComboBox3->setItemText(1, Loc(Section, "DecimalComma", "comma: 1.234,5"));
  CheckBox1->setText(Loc(Section, "Header", "&First line is a header"));
  Label5->setText(Loc(Section, "TakenKey", "When a record's &key is taken:"));
  ComboBox4->setItemText(0, Loc(Section, "TakenFail", "import nothing, as for a bad line"));
  ComboBox4->setItemText(1, Loc(Section, "TakenSkip", "leave the record out"));
  ComboBox4->setItemText(2, Loc(Section, "TakenReplace", "replace the stored record"));
  Label7->setText(Loc(Section, "PreviewCaption",
                      "The first lines as they will be read. Above each column, the field it goes to:"));
  Button1->setText(Loc(Section, "Import", "&Import"));
  Button2->setText(Loc(Section, "Cancel", "Cancel"));
  // The "(skip)" texts and the notes are made in Refresh, and the column boxes only when rebuilt,
  // so a new language needs both.
  if (Grid1->rowCount() > 0) {
    RebuildBoxes = true;
    Refresh();
  }
}

// Only the texts are set; the items' numbers and the current choice stay. An entry reads
// "Windows-1250 (Central European)", and on a computer with that code page "Windows-1250 (Central
// European), this computer's".
void TImportDialogF::FillEncodings() {
  const int own = AnsiCodePage().Number();
  for (size_t i = 0; i < std::size(Encodings); ++i) {
    const TEncodingItem& e = Encodings[i];
    QString text = QString::fromLatin1(e.Name);
    if (e.Key) text += QStringLiteral(" (%1)").arg(Loc(Section, e.Key, e.Default));
    if (e.Number == own) text = Filled(Loc(Section, "ThisComputer", "%s, this computer's"), {text});
    ComboBox2->setItemText(static_cast<int>(i), text);
  }
}
