#pragma once
// TfieldF: one field of a structure in the structure editor. A choice of data type, a name box,
// a size box shown only for String, and Remove Field, which takes the frame out of the list
// (the editor still owns it). The frame holds no data besides its controls.
#include <QFrame>
#include <QGroupBox>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// A group box of radio buttons with one chosen item (or none), as a single control.
class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  explicit TRadioGroup(QWidget* parent = nullptr);

  // Sets the captions of the choices. With the same number of choices as before the choice is
  // kept; otherwise the choices are made anew and none is chosen (no Click).
  void SetItems(const QStringList& captions);
  int Count() const { return static_cast<int>(Buttons.size()); }
  QRadioButton* Item(int index) const { return Buttons.at(static_cast<size_t>(index)); }
  int ItemIndex() const { return Index; }
  // Chooses an item (-1: none). Click follows only when the choice really changes.
  void SetItemIndex(int index);

 signals:
  // The choice changed, by the user or by SetItemIndex.
  void Click();

 private:
  void ButtonToggled(int id, bool checked);

  QButtonGroup* Group = nullptr;
  QVBoxLayout* Layout = nullptr;
  std::vector<QRadioButton*> Buttons;
  int Index = -1;
};

class TTextForm;

class TfieldF : public QFrame {
  Q_OBJECT
 public:
  explicit TfieldF(QWidget* parent = nullptr);

  // Tall enough for the five data types one under the other.
  static constexpr int DesignWidth = 448, DesignHeight = 121;
  enum { TypeInteger = 0, TypeFloat = 1, TypeString = 2, TypeDate = 3, TypeBoolean = 4 };  // indexes of rg1

  // Sets every text of the frame. A new frame is then set to Integer (rg1Click hides and
  // empties the size box); a frame that already has its choices keeps the chosen type and the
  // size text, so a language change does not undo what the user set.
  void LocalizeFrame();
  // The name box takes the letters of the form (a Unicode table's: every letter), at most
  // letters of them typed (30 unless a loaded name is longer).
  void SetNameForm(const TTextForm& form, int letters = 30);

  TRadioGroup* rg1 = nullptr;      // data type
  QLabel* Label1 = nullptr;        // "&Name:"
  QLineEdit* Edit1 = nullptr;      // name, at most 30 characters typed
  QLabel* Label2 = nullptr;        // "&Size:", String only
  QLineEdit* Edit2 = nullptr;      // size, String only
  QPushButton* Button1 = nullptr;  // Remove Field
  // The field of the editor's opened data file this frame was loaded from (-1: none). Change
  // fields gives the frame's field that field's values, whatever its name is now.
  int OldField = -1;
  // The column of the CSV file the structure was proposed from that this frame stands for
  // (-1: none); the records of that file go to the saved fields by it.
  int CsvColumn = -1;

 private:
  void rg1Click();
  void Button1Click();
  // Moves the boxes and the button right of the labels' texts, and Remove Field's width to its.
  void ArrangeForTexts();
};
