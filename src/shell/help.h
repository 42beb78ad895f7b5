#pragma once
// THelpF: a small child window with a heading and one paragraph of usage help. A new one opens
// for every Help command; it never refuses to close and frees itself when closed.
#include <QWidget>

#include "localization/uLocalizationForm.h"

class QLabel;
class QScrollArea;
class QToolBar;
class QToolButton;

class THelpF : public QWidget, public TMyForm {
  Q_OBJECT
 public:
  explicit THelpF(QWidget* parent = nullptr);
  void Localize() override;
  void FormCreate() override;  // localizes; in the frame, sets the window's minimum size

  // The window's size when it opens and the least it can be resized to.
  static constexpr int OpenWidth = 600, OpenHeight = 211;
  static constexpr int MinWidth = 600, MinHeight = 90;

  QToolBar* ToolBar1 = nullptr;
  QToolButton* ToolButton7 = nullptr;  // Close
  QLabel* Label2 = nullptr;            // heading
  QScrollArea* ScrollBox1 = nullptr;   // the rest of the window: the paragraph's area
  QLabel* Label1 = nullptr;            // the paragraph

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ToolButton7Click();
};
