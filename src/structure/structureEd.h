#pragma once
// TstructEdF: the structure editor. The user builds a list of field frames, loads the fields of
// an existing data file into it, and saves the list as a new data file with no records. It
// keeps no table open and no file bound between commands; several may be open at once.
#include <QList>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "structure/csvStructure.h"
#include "table/memTable.h"

#include "localization/uLocalizationForm.h"
#include "widgets/dialogs.h"

class QFrame;
class QKeyEvent;
class QScrollArea;
class QToolBar;
class QCheckBox;
class QToolButton;
class QVBoxLayout;
class TfieldF;

class TstructEdF : public QWidget, public TMyForm {
  Q_OBJECT
 public:
  explicit TstructEdF(QWidget* parent = nullptr);
  ~TstructEdF() override;

  void Localize() override;
  // FrameCounter 0, the dialogs' folder, the texts; in the frame, the window's minimum size.
  void FormCreate() override;
  // Frees every frame, those in the list and those removed from it.
  void FormClose() override;

  // A new frame at the bottom of the list, named "f" + FrameCounter, set to Integer, with the
  // focus in its name box.
  TfieldF* AddFieldFrame();
  // The frames in the list, top to bottom (the structure order of a saved file).
  QList<TfieldF*> Frames() const;
  // Every frame the scroll box owns, removed ones included.
  QList<TfieldF*> OwnedFrames() const;

  // New from CSV: asks for a CSV file and adds a frame for each column of its header line, typed
  // by its values; Save structure then imports its records into the new data file. False when
  // the user cancelled or the file gave no fields (a message said why).
  bool NewFromCsv();

  // Remove fields, for tests that start a list anew.
  void FreeFramesForTest() { ToolButton2Click(); }

  // The window's size when it opens and the least it can be resized to.
  static constexpr int OpenWidth = 600, OpenHeight = 403;
  static constexpr int MinWidth = 600, MinHeight = 90;

  // Frames made since creation or the last Remove fields; never lowered by Remove Field.
  int32_t FrameCounter = 0;
  // The data file last opened with Open structure when it held records, and its fields then:
  // Change fields writes the frames' structure over it with its records. Empty otherwise.
  std::string SourcePath;
  std::vector<TFieldDef> SourceFields;
  // The CSV file the frames were proposed from and what it told; empty when none.
  std::string CsvPath;
  TCsvStructure CsvGuess;

  QToolBar* ToolBar1 = nullptr;
  QToolBar* ToolBar2 = nullptr;  // Change fields
  QToolButton* ToolButton1 = nullptr;  // Add field
  QToolButton* ToolButton2 = nullptr;  // Remove fields
  QFrame* ToolButton3 = nullptr;       // separator
  QToolButton* ToolButton4 = nullptr;  // Open structure
  QToolButton* ToolButton5 = nullptr;  // Save structure
  QFrame* ToolButton6 = nullptr;       // separator
  QToolButton* ToolButton7 = nullptr;  // Close
  QToolButton* ToolButton8 = nullptr;  // Change fields
  QToolButton* ToolButton9 = nullptr;  // New from CSV
  // "Unicode (UTF-8)": a saved structure is a Unicode table (every letter, sizes in letters);
  // remembered in the configuration as the user leaves it; Open structure shows the file's.
  QCheckBox* CheckBox1 = nullptr;
  QScrollArea* ScrollBox1 = nullptr;
  TFileDialogSpec OpenDialog1;
  TFileDialogSpec SaveDialog1;
  TFileDialogSpec OpenDialog2;  // the CSV file of New from CSV

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ToolButton1Click();
  void ToolButton2Click();
  void ToolButton4Click();
  void ToolButton5Click();
  void ToolButton7Click();
  void ToolButton8Click();
  void ToolButton9Click();
  // After the save dialog, before the write: the CSV file's records into table, whose fields
  // are those of frames (in order). False when the user cancelled: nothing is written then.
  bool ImportCsvRecords(TTable& table, const QList<TfieldF*>& frames, TCsvImportResult& result);
  void ChangeFields();
  void SaveStructure();
  static TFieldDef FrameField(TfieldF& frame, const QString& name, const TTextForm& form);
  const TTextForm& ChosenForm() const;  // the form a saved structure takes
  void CheckBox1Toggled();
  // The form of the file last opened with records (Change fields keeps it).
  const TTextForm* SourceForm = &TTextForm::CodePage();
  TfieldF* NewFrame();  // AddFieldFrame without bringing the frame into view
  void ScrollIntoView(TfieldF* frame);
  void FreeFrames();

  QWidget* FrameList = nullptr;        // the scroll box's inner widget, owner of the frames
  QVBoxLayout* FrameLayout = nullptr;  // the list, top-aligned
};
