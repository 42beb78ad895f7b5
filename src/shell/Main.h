#pragma once
// TMainF: the program's one top-level window, an MDI frame. It lists the data files and the
// language files of the program folder in its menus, hosts every other window as a child,
// switches the language of all of them, and ends the program (saving the configuration).
#include <QList>
#include <QMainWindow>
#include <string>
#include <vector>

#include "localization/uLocalizationForm.h"

class QAction;
class QActionGroup;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

class TMainF : public QMainWindow, public TMyForm {
  Q_OBJECT
 public:
  // Builds the frame and its menus and runs FormCreate (loads the configuration, fills the
  // menus, localizes). Sets the global MainF to this window.
  explicit TMainF(QWidget* parent = nullptr);
  ~TMainF() override;

  void Localize() override;
  void FormCreate() override;
  // The close protocol: asks every child in child-list order (stops at the first refusal),
  // closes them all, saves the configuration (a failed save is reported and the close goes
  // on). Returns whether the main window may close.
  bool FormCloseQuery() override;

  // Rebuilds the Open and Sortings Editor lists from ProgramDir() + "data/*.xml".
  void RefreshDataFileMenus();
  // Hosts a newly made window: puts its widget into a sub-window of the frame that frees itself
  // when closed, places it (see PlaceNewChild), shows it and runs its FormCreate. A form that
  // sized itself before keeps that size as its window size.
  void ShowChild(TMyForm* form);

  // Window menu commands.
  void Cascade();
  void Tile();          // horizontal tiling: one above the other, each the full width
  void ArrangeIcons();  // minimised windows in rows along the bottom edge

  // The child windows that are program windows, in the order of the frame's child list.
  QList<TMyForm*> ChildForms() const;

  // For tests and for the windows that need the frame.
  QMdiArea* MdiArea() const { return MdiArea1; }
  QMenu* Open1() const { return MenuOpen1; }
  QMenu* Tools1() const { return MenuTools1; }
  QAction* StructureEditor1() const { return acStructureEd; }
  QAction* NewFromCsv1() const { return acNewFromCsv; }
  QMenu* SortingsEditor1() const { return MenuSortingsEditor1; }
  QMenu* Language1() const { return MenuLanguage1; }
  QActionGroup* LanguageGroup() const { return LanguageGroup1; }
  QMenu* Window1() const { return MenuWindow1; }
  QAction* Cascade1() const { return acCascade; }
  QAction* Tile1() const { return acTile; }
  QAction* ArrangeIcons1() const { return acArrIcons; }
  QAction* Help1() const { return acHelp; }
  QAction* Quit1() const { return acQuit; }
  // The window-list entries of the Window menu as last built (one per child window).
  const std::vector<QAction*>& WindowListItems() const { return WindowList; }
  // Rebuilds the window list; the Window menu does so each time it is about to show.
  void RefreshWindowList();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormShow();
  void FillLanguageMenu();
  void DataFileItemClick(const std::string& fileName);
  void SortingFileItemClick(const std::string& fileName);
  void LanguageItemClick(QAction* item);
  void acStructureEdExecute();
  // A structure editor on the fields a CSV file proposes; none when the user cancels.
  void acNewFromCsvExecute();
  void acHelpExecute();
  void CentreOnScreen();
  // Puts a new child whole inside the frame, cascaded from the newest one before it (nullptr:
  // none), or at the top left when it would not fit there.
  void PlaceNewChild(QMdiSubWindow* sub, QMdiSubWindow* newest);
  QList<QMdiSubWindow*> SubWindows() const;

  QMdiArea* MdiArea1 = nullptr;
  QMenu* MenuOpen1 = nullptr;
  QMenu* MenuTools1 = nullptr;
  QMenu* MenuSortingsEditor1 = nullptr;
  QMenu* MenuLanguage1 = nullptr;
  QMenu* MenuWindow1 = nullptr;
  QActionGroup* LanguageGroup1 = nullptr;
  QAction* acStructureEd = nullptr;
  QAction* acNewFromCsv = nullptr;
  QAction* acCascade = nullptr;
  QAction* acTile = nullptr;
  QAction* acArrIcons = nullptr;
  QAction* acHelp = nullptr;
  QAction* acQuit = nullptr;
  QAction* WindowListSeparator = nullptr;
  std::vector<QAction*> WindowList;
  bool Shown = false;
};

// The main window instance (set by its constructor, cleared by its destructor).
extern TMainF* MainF;
