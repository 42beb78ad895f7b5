#pragma once
// Drives a data editor as a user would: opens it on a data file of the test's program folder,
// types into the focused control, clicks cells and titles, reads what the grid shows.
#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <string>

#include "app/globalUi.h"
#include "dataeditor/dataEd.h"
#include "dataeditor/importDialog.h"
#include "table/memTable.h"
#include "testSupport.h"
#include "widgets/dbGrid.h"

class TDataEdDriver {
public:
  // Opens the editor on ProgramDir() + "data/" + name, shown, active and set up.
  explicit TDataEdDriver(const TProgramFolder& folder, const std::string& name = "t.xml")
      : Ed(new TdataEdF(folder.Path("data/" + name))) {
    Ed->show();
    QApplication::setActiveWindow(Ed);
    if (!QTest::qWaitForWindowActive(Ed)) qWarning("data editor window not active");
    Guarded([this] { Ed->FormCreate(); });  // as the frame runs it
    Settle();
  }
  ~TDataEdDriver() {
    if (Ed) {
      if (IsEditing(Ed->Table().State())) Ed->Table().Cancel();
      delete Ed.data();
    }
  }

  TdataEdF* operator->() const { return Ed; }
  TDBGrid* Grid() const { return Ed->Grid(); }
  QToolButton* Button(int number) const { return Ed->Button(number); }

  // Runs what is posted (the Left key after Enter, deferred deletes).
  static void Settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static QWidget* Focus() { return QApplication::focusWidget(); }

  // Each character goes to the control that has the focus then (the grid, then its editor).
  static void Type(const QString& text) {
    for (const QChar c : text) {
      QWidget* target = Focus();
      QTest::keyClick(target, c.toLatin1());
    }
  }
  static void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(Focus(), key, mods);
    Settle();
  }

  void ClickCell(int row, int column) const {
    const QModelIndex index = Grid()->model()->index(row, column);
    Grid()->scrollTo(index);
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      Grid()->visualRect(index).center());
    Settle();
  }
  void ClickTitle(int column) const {
    QHeaderView* h = Grid()->horizontalHeader();
    const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, h->height() / 2));
    Settle();
  }

  // What the grid shows.
  int Rows() const { return Grid()->model()->rowCount(); }
  QString Cell(int row, int column) const {
    return Grid()->model()->index(row, column).data().toString();
  }
  QStringList Column(int column) const {
    QStringList values;
    for (int r = 0; r < Rows(); ++r) values << Cell(r, column);
    return values;
  }
  int CurrentRow() const { return Grid()->currentIndex().row(); }
  int CurrentColumn() const { return Grid()->CurrentColumn(); }
  QStringList Titles() const {
    QStringList t;
    for (int c = 0; c < Grid()->ColumnCount(); ++c) t << Grid()->ColumnTitle(c);
    return t;
  }

  QPointer<TdataEdF> Ed;
};

// Answers the import dialog with its Import button (the choices as shown) and every other modal
// window with other (none: Rejected).
inline std::function<int(QDialog&)> ImportingWith(std::function<int(QDialog&)> other = {}) {
  return [other](QDialog& d) {
    if (auto* dialog = qobject_cast<TImportDialogF*>(&d)) {
      dialog->ImportButton()->click();
      return dialog->result();
    }
    return other ? other(d) : int(QDialog::Rejected);
  };
}

// A data file's records as "value/value" for its first two fields, in stored order.
inline QString StoredRows(const std::string& path) {
  TTable file;
  file.LoadFromFile(path);
  QStringList rows;
  for (int r = 0; r < file.RowCount(); ++r)
    rows << QString::fromStdString(file.TextAt(r, 0) + "/" + file.TextAt(r, 1));
  return rows.join(' ');
}
// What the grid shows, in the same form.
inline QString ShownRows(const TDataEdDriver& ed) {
  QStringList rows;
  for (int r = 0; r < ed.Rows(); ++r) rows << ed.Cell(r, 0) + "/" + ed.Cell(r, 1);
  return rows.join(' ');
}
