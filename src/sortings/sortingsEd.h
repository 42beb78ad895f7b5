#pragma once
// The sortings editor: the sortings of one data file, kept in its sorting file. The window
// holds the file in its own table (cds) under index "x" on Order and rewrites the file after
// every saved or deleted sorting; the sorting-file rules themselves are in sortingFile.h.
#include <QWidget>
#include <string>
#include <vector>

#include "localization/uLocalizationForm.h"
#include "table/memTable.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QToolBar;
class QToolButton;
class TDataSource;
class TDBEdit;
class TDBGrid;

class TsortingsEdF : public QWidget, public TMyForm {
  Q_OBJECT
public:
  // sortingFileName: the full path of the sorting file; it becomes the table's file name before
  // FormCreate runs.
  explicit TsortingsEdF(const std::string& sortingFileName, QWidget* parent = nullptr);
  ~TsortingsEdF() override;

  void Localize() override;
  // Localize; create a missing sorting file (SFCBC closes the window); read the data file's
  // field names (a failure reaches the standard error box and leaves the window open with empty
  // lists); open the sorting file for editing and show its first sorting (SFCBO closes).
  void FormCreate() override;
  // Refused with SIBESOCC while a sorting is being edited.
  bool FormCloseQuery() override;
  void FormClose() override;

  // Shows the current row: the two flags (under Showing) and both lists, with SCNF once for
  // every stored name that is no field of the data file.
  void ShowSorting();
  // Writes the panel into the current row (putting it into editing). Failures are not caught.
  void StoreSorting();

  // The window's size when it opens and the least it can be resized to.
  static constexpr int OpenWidth = 640, OpenHeight = 442;
  static constexpr int MinWidth = 640, MinHeight = 250;

  const std::string& SortingFileName() const { return FileName; }
  TTable& Table() { return cds; }

  // Components, by their design names.
  QToolBar* ToolBar1 = nullptr;
  QToolButton* ToolButton1 = nullptr;  // New sorting / Cancel sorting
  QToolButton* ToolButton2 = nullptr;  // Save sorting
  QToolButton* ToolButton3 = nullptr;  // Delete sorting
  QToolButton* ToolButton5 = nullptr;  // Close
  QGroupBox* GroupBox3 = nullptr;      // Existing sortings
  TDBGrid* DBGrid1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;      // Selected sorting
  QLabel* Label1 = nullptr;
  TDBEdit* DBEdit1 = nullptr;          // Name
  QLabel* Label4 = nullptr;
  TDBEdit* DBEdit2 = nullptr;          // Order
  QGroupBox* GroupBox1 = nullptr;      // Sorting type
  QCheckBox* CheckBox1 = nullptr;      // unique
  QCheckBox* CheckBox2 = nullptr;      // descending
  QLabel* Label2 = nullptr;
  QListWidget* ListBox2 = nullptr;     // available fields
  QLabel* Label3 = nullptr;
  QListWidget* ListBox3 = nullptr;     // selected fields
  QToolButton* SpeedButton1 = nullptr;  // >
  QToolButton* SpeedButton2 = nullptr;  // <
  QToolButton* SpeedButton3 = nullptr;  // >>
  QToolButton* SpeedButton4 = nullptr;  // <<
  TDataSource* DataSource1 = nullptr;

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void ToolButton1Click();
  void ToolButton2Click();
  void ToolButton3Click();
  void ToolButton5Click();
  void DataSource1StateChange();
  void cdsAfterPost();
  void cdsAfterDelete();
  void cdsAfterScroll();
  void CheckBoxClick();
  void SpeedButton1Click();
  void SpeedButton2Click();
  void SpeedButton3Click();
  void SpeedButton4Click();

  void BuildComponents();
  void LocalizeGrid();
  bool Editing() const;
  // Moves the selected entry of one list to the end of the other, then stores the sorting.
  void MoveSelected(QListWidget* from, QListWidget* to, bool checkLength);
  // Moves every entry of one list to the end of the other; stores only when one moved.
  void MoveAll(QListWidget* from, QListWidget* to, bool checkLength);
  std::vector<std::string> Names(const QListWidget* list) const;
  void AddName(QListWidget* list, const std::string& name);

  std::string FileName;
  TTable cds;
  std::vector<std::string> FieldNames;
  const TTextForm* FieldNamesForm = &TTextForm::CodePage();  // the data file's text form
  bool Showing = false;
  // Until the sorting file is opened for editing, both tool buttons stay as designed.
  bool OpenedForEditing = false;
  // While the window itself runs a table operation that moves the current row, the row is shown
  // by that operation once, not by every scroll notification.
  int Quiet = 0;
  TBookmark ReturnTo;  // the row current before New sorting, for Cancel sorting
};
