/*
 * Builds the frame window and its menus, hosts the other program windows in an MDI area, and runs
 * the close of the whole program. The constructor makes the menu items without captions, then
 * FormCreate loads the configuration, fills the file and language menus and lets Localize write
 * the texts. Commands that open a window make a form and pass it to ShowChild, which wraps, places
 * and shows it before its FormCreate runs. The sub-window list of the MDI area is the one record
 * of open children: placing, tiling, the window list, language changes and closing all start from
 * it.
 */
#include "shell/Main.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <algorithm>

#include "app/global.h"
#include "app/globalUi.h"
#include "app/uKonfig.h"
#include "dataeditor/dataEd.h"
#include "localization/uLocalization.h"
#include "platform/folderList.h"
#include "shell/help.h"
#include "sortings/sortingsEd.h"
#include "structure/structureEd.h"

TMainF* MainF = nullptr;

namespace {

const char* const Section = "MainWindow";

// A file name shown as a menu caption: "&" would otherwise become an accelerator mark.
QString MenuCaption(const std::string& name) {
  // "R&D.xml" becomes "R&&D.xml", which the menu shows with a single "&". The caption is thus no
  // longer the file name, which is why the name is also kept in the item's data.
  return QString::fromStdString(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The file name an item stands for, kept beside its caption.
std::string ItemFileName(const QAction* item) {
  const QByteArray name = item->data().toByteArray();
  return std::string(name.constData(), static_cast<size_t>(name.size()));
}

void SetItemFileName(QAction* item, const std::string& name) {
  // Stored as raw bytes, so the name comes back exactly as the folder listing gave it, without a
  // text conversion in between.
  item->setData(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

// A cross-cast: QWidget and TMyForm are separate bases of a form. The result is null for a
// sub-window whose widget is no TMyForm or that has no widget, so callers must test it.
TMyForm* FormOf(QMdiSubWindow* sub) { return dynamic_cast<TMyForm*>(sub->widget()); }

// Where a child window was placed when it opened.
const char* const PlacedAtProperty = "PlacedAt";

}  // namespace

// Captions stay empty here because Localize sets them, at start and after each language change.
// FormCreate comes last, since it fills and names menus that must exist by then.
TMainF::TMainF(QWidget* parent) : QMainWindow(parent), TMyForm(this) {
  MainF = this;
  setObjectName(QStringLiteral("MainF"));
  MdiArea1 = new QMdiArea(this);
  MdiArea1->setObjectName(QStringLiteral("MdiArea1"));
  setCentralWidget(MdiArea1);

  QMenuBar* bar = menuBar();
  MenuOpen1 = bar->addMenu(QString());
  MenuOpen1->setObjectName(QStringLiteral("Open1"));

  MenuTools1 = bar->addMenu(QString());
  MenuTools1->setObjectName(QStringLiteral("Tools1"));
  acStructureEd = MenuTools1->addAction(QString());
  acStructureEd->setObjectName(QStringLiteral("StructureEditor1"));
  MenuSortingsEditor1 = MenuTools1->addMenu(QString());
  MenuSortingsEditor1->setObjectName(QStringLiteral("SortingsEditor1"));
  acNewFromCsv = MenuTools1->addAction(QString());
  acNewFromCsv->setObjectName(QStringLiteral("NewFromCsv1"));

  MenuLanguage1 = bar->addMenu(QString());
  MenuLanguage1->setObjectName(QStringLiteral("Language1"));
  LanguageGroup1 = new QActionGroup(this);
  // Exclusive, so ticking one language takes the tick off the one before.
  LanguageGroup1->setExclusive(true);

  MenuWindow1 = bar->addMenu(QString());
  MenuWindow1->setObjectName(QStringLiteral("Window1"));
  acCascade = MenuWindow1->addAction(QString());
  acCascade->setObjectName(QStringLiteral("Cascade1"));
  acTile = MenuWindow1->addAction(QString());
  acTile->setObjectName(QStringLiteral("Tile1"));
  acArrIcons = MenuWindow1->addAction(QString());
  acArrIcons->setObjectName(QStringLiteral("ArrangeIcons1"));
  WindowListSeparator = MenuWindow1->addSeparator();
  // Hidden until RefreshWindowList finds a child window to list below it.
  WindowListSeparator->setVisible(false);

  acHelp = bar->addAction(QString());
  acHelp->setObjectName(QStringLiteral("Help1"));
  acQuit = bar->addAction(QString());
  acQuit->setObjectName(QStringLiteral("Quit1"));

  connect(acStructureEd, &QAction::triggered, this,
          [this] { Guarded([this] { acStructureEdExecute(); }); });
  connect(acNewFromCsv, &QAction::triggered, this,
          [this] { Guarded([this] { acNewFromCsvExecute(); }); });
  connect(acCascade, &QAction::triggered, this, [this] { Guarded([this] { Cascade(); }); });
  connect(acTile, &QAction::triggered, this, [this] { Guarded([this] { Tile(); }); });
  connect(acArrIcons, &QAction::triggered, this, [this] { Guarded([this] { ArrangeIcons(); }); });
  connect(acHelp, &QAction::triggered, this, [this] { Guarded([this] { acHelpExecute(); }); });
  connect(acQuit, &QAction::triggered, this, [this] { Guarded([this] { close(); }); });
  // Titles, the active window and the set of windows can change at any time, so the list is built
  // afresh just before the menu opens.
  connect(MenuWindow1, &QMenu::aboutToShow, this,
          [this] { Guarded([this] { RefreshWindowList(); }); });

  resize(800, 600);
  CentreOnScreen();
  Guarded([this] { FormCreate(); });
}

TMainF::~TMainF() {
  // The test keeps the pointer of another frame that was made later and has taken MainF over.
  if (MainF == this) MainF = nullptr;
}

void TMainF::CentreOnScreen() {
  // The available geometry leaves out areas such as a task bar. Without a screen the window stays
  // where it is.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

// The order counts: FillLanguageMenu ticks the language that Load has set, and Localize reads its
// texts in that language.
void TMainF::FormCreate() {
  Konfig->Load();  // sets the language before any text is read
  RefreshDataFileMenus();
  FillLanguageMenu();
  Localize();
}

void TMainF::RefreshDataFileMenus() {
  // Clearing first lets this run again without double entries; QMenu::clear also deletes the items
  // the menu owns, and their connections go with them.
  MenuOpen1->clear();
  MenuSortingsEditor1->clear();
  for (const std::string& name : ListFolder(ProgramDir() + "data", "*.xml")) {
    QAction* open = MenuOpen1->addAction(MenuCaption(name));
    SetItemFileName(open, name);
    // The handler holds its own copy of the name, because the loop variable is gone by the time
    // the item is clicked.
    connect(open, &QAction::triggered, this,
            [this, name] { Guarded([&] { DataFileItemClick(name); }); });
    QAction* sortings = MenuSortingsEditor1->addAction(MenuCaption(name));
    SetItemFileName(sortings, name);
    connect(sortings, &QAction::triggered, this,
            [this, name] { Guarded([&] { SortingFileItemClick(name); }); });
  }
}

void TMainF::FillLanguageMenu() {
  const std::string current = Localization->GetLanguage();
  for (const std::string& entry : ListFolder(ProgramDir() + "languages", "*.lng")) {
    // Cuts the four characters of ".lng": "de.lng" has six, so the first two, "de", remain as the
    // language code.
    const std::string code = entry.size() >= 4 ? entry.substr(0, entry.size() - 4) : std::string();
    QAction* item = MenuLanguage1->addAction(MenuCaption(code));
    SetItemFileName(item, code);
    item->setCheckable(true);
    item->setActionGroup(LanguageGroup1);
    item->setChecked(code == current);  // letter case counts
    connect(item, &QAction::triggered, this,
            [this, item] { Guarded([&] { LanguageItemClick(item); }); });
  }
}

void TMainF::LanguageItemClick(QAction* item) {
  item->setChecked(true);  // also when it was checked already
  // The language must be switched before Localize, which reads the texts of the current one. The
  // code comes from the item's data, not from its caption.
  Localization->SetLanguage(ItemFileName(item));
  Localize();
}

void TMainF::Localize() {
  ApplyToolkitLanguage(Localization->GetLanguage());
  setWindowTitle(Loc(Section, "WindowCaption", "Lumeno"));
  MenuOpen1->setTitle(Loc(Section, "MenuOpen", "&Open"));
  MenuTools1->setTitle(Loc(Section, "MenuTools", "&Tools"));
  MenuLanguage1->setTitle(Loc(Section, "MenuLanguage", "&Language"));
  MenuWindow1->setTitle(Loc(Section, "MenuWindow", "&Window"));
  acHelp->setText(Loc(Section, "MenuHelp", "&Help"));
  acQuit->setText(Loc(Section, "MenuQuit", "&Quit"));
  acStructureEd->setText(Loc(Section, "MenuStructureEditor", "&Structure Editor"));
  MenuSortingsEditor1->setTitle(Loc(Section, "MenuSortingsEditor", "S&ortings Editor"));
  acNewFromCsv->setText(Loc(Section, "MenuNewFromCsv", "New table from &CSV..."));
  acCascade->setText(Loc(Section, "MenuCascade", "&Cascade"));
  acTile->setText(Loc(Section, "MenuTile", "&Tile"));
  acArrIcons->setText(Loc(Section, "MenuArrangeIcons", "&Arrange Icons"));
  // One failing child must not keep the others in the old language.
  for (TMyForm* child : ChildForms()) Guarded([child] { child->Localize(); });
}

// Creation order does not change when the user activates another window. ShowChild relies on it to
// take the last entry as the newest window, and the numbers in the Window menu follow it.
QList<QMdiSubWindow*> TMainF::SubWindows() const {
  return MdiArea1->subWindowList(QMdiArea::CreationOrder);
}

QList<TMyForm*> TMainF::ChildForms() const {
  QList<TMyForm*> forms;
  for (QMdiSubWindow* sub : SubWindows())
    if (TMyForm* form = FormOf(sub)) forms << form;
  return forms;
}

// The size and the list of older windows are read before addSubWindow, which changes both.
// FormCreate runs after the widget has its sub-window, so a form can reach it there, as THelpF
// does to set the minimum size. If FormCreate fails, the window is already open and stays in the
// frame.
void TMainF::ShowChild(TMyForm* form) {
  QWidget* widget = form->FormWidget();
  const bool sized = widget->testAttribute(Qt::WA_Resized);
  const QSize size = widget->size();
  const QList<QMdiSubWindow*> before = SubWindows();
  QMdiSubWindow* sub = MdiArea1->addSubWindow(widget);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  if (sized) sub->resize(size);
  // Without a visible area there is no final size to place the window in, so no position is set or
  // remembered here.
  if (MdiArea1->isVisible()) PlaceNewChild(sub, before.isEmpty() ? nullptr : before.last());
  sub->show();
  Guarded([form] { form->FormCreate(); });
}

// With a step of 24 and an area of 800 by 500, windows of 600 by 211 open at (0,0), (24,24) and so
// on up to (192,192). The next would start at 216 and end at 816, beyond the width, so it goes
// back to the top left.
void TMainF::PlaceNewChild(QMdiSubWindow* sub, QMdiSubWindow* newest) {
  const QRect area = MdiArea1->viewport()->rect();
  if (!sub->testAttribute(Qt::WA_Resized)) sub->resize(sub->sizeHint());
  // A window larger than the frame is made as small as it may be.
  sub->resize(sub->size().boundedTo(area.size()).expandedTo(sub->minimumSize()));

  // Cascaded by a caption's height from the newest window, where that one was put when it is
  // maximized or minimized now.
  QPoint pos = area.topLeft();
  if (newest) {
    QStyleOptionTitleBar caption;
    caption.initFrom(sub);
    const int step = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &caption, sub);
    const bool normal = !newest->isMaximized() && !newest->isMinimized();
    // The current position of a minimized or maximized window says nothing about the cascade. If
    // no place was remembered for it, the property reads as (0,0).
    const QPoint from = normal ? newest->pos() : newest->property(PlacedAtProperty).toPoint();
    pos = from + QPoint(step, step);
  }
  if (!area.contains(QRect(pos, sub->size()))) pos = area.topLeft();  // start again
  sub->move(pos);
  sub->setProperty(PlacedAtProperty, pos);
}

void TMainF::DataFileItemClick(const std::string& fileName) {
  ShowChild(new TdataEdF(ProgramDir() + "data/" + fileName, this));
}

void TMainF::SortingFileItemClick(const std::string& fileName) {
  // The menu lists the files of the data folder, but the editor gets the file of the same name in
  // the sortings folder.
  ShowChild(new TsortingsEdF(ProgramDir() + "sortings/" + fileName, this));
}

void TMainF::acStructureEdExecute() { ShowChild(new TstructEdF(this)); }

void TMainF::acNewFromCsvExecute() {
  auto* editor = new TstructEdF(this);
  ShowChild(editor);
  // The editor is already an open child when the CSV is chosen, so a false result has to close it
  // again.
  if (!editor->NewFromCsv()) editor->CloseForm();
}

void TMainF::acHelpExecute() { ShowChild(new THelpF(this)); }

void TMainF::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous events come from the window system, for example on restoring a minimized frame.
  // The flag is set before FormShow, so a show event arriving during it cannot open the first file
  // twice.
  if (Shown || event->spontaneous()) return;
  Shown = true;
  Guarded([this] { FormShow(); });
}

void TMainF::FormShow() { DataFileItemClick("ean.xml"); }

void TMainF::Cascade() { MdiArea1->cascadeSubWindows(); }

void TMainF::Tile() {
  QList<QMdiSubWindow*> tiles;
  bool icons = false;
  for (QMdiSubWindow* sub : SubWindows()) {
    if (sub->isHidden()) continue;
    if (sub->isMinimized())
      icons = true;
    else
      tiles << sub;
  }
  // Icons are lined up first, because their top edge then decides how much height is left for the
  // tiles.
  if (icons) ArrangeIcons();
  if (tiles.isEmpty()) return;

  QRect area = MdiArea1->viewport()->rect();
  if (icons) {
    // The tiles leave the icon rows free.
    int iconTop = area.bottom() + 1;
    for (QMdiSubWindow* sub : SubWindows())
      if (!sub->isHidden() && sub->isMinimized()) iconTop = std::min(iconTop, sub->y());
    // QRect::bottom is the last row inside the area, hence the minus one. When the icons reach up
    // to the top, the tiles use the whole area.
    if (iconTop > area.top()) area.setBottom(iconTop - 1);
  }
  const int count = static_cast<int>(tiles.size());
  for (int i = 0; i < count; ++i) {
    QMdiSubWindow* sub = tiles[i];
    if (sub->isMaximized()) sub->showNormal();
    // Both edges are computed from the index, so rounding leaves no gaps: a height of 100 for
    // three windows gives edges 0, 33, 66 and 100, thus heights of 33, 33 and 34.
    const int top = area.top() + area.height() * i / count;
    const int bottom = area.top() + area.height() * (i + 1) / count;
    sub->setGeometry(area.left(), top, area.width(), bottom - top);
  }
}

// Fills rows from the bottom up. In an area of 800 by 600, four icons of 200 by 30 stand at y 570;
// the fifth would end at 1000, so it starts a new row at y 540.
void TMainF::ArrangeIcons() {
  const QRect area = MdiArea1->viewport()->rect();
  int x = area.left();
  int rowBottom = area.bottom() + 1;
  int rowHeight = 0;
  for (QMdiSubWindow* sub : SubWindows()) {
    if (sub->isHidden() || !sub->isMinimized()) continue;
    const QSize size = sub->size();
    // The first test lets an icon wider than the area stay at the start of its row.
    if (x > area.left() && x + size.width() > area.right() + 1) {
      x = area.left();  // the row is full: start the next one above it
      rowBottom -= rowHeight;
      rowHeight = 0;
    }
    sub->move(x, rowBottom - size.height());
    x += size.width();
    rowHeight = std::max(rowHeight, size.height());
  }
}

void TMainF::RefreshWindowList() {
  // Only the items made by the last call are removed; the fixed commands above the separator stay.
  for (QAction* item : WindowList) {
    MenuWindow1->removeAction(item);
    delete item;
  }
  WindowList.clear();
  const QList<QMdiSubWindow*> subs = SubWindows();
  WindowListSeparator->setVisible(!subs.isEmpty());
  int number = 0;
  for (QMdiSubWindow* sub : subs) {
    ++number;
    QString title = sub->windowTitle();
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // The first nine windows get their digit as access key. The title is put in last, so a "%1"
    // inside it is not taken for a placeholder.
    const QString caption = number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(title)
                                        : QStringLiteral("%1 %2").arg(number).arg(title);
    QAction* item = MenuWindow1->addAction(caption);
    item->setCheckable(true);
    item->setChecked(sub == MdiArea1->activeSubWindow());
    // The window may be deleted while its item still exists; the pointer then turns null and the
    // click does nothing.
    QPointer<QMdiSubWindow> target(sub);
    connect(item, &QAction::triggered, this, [this, target] {
      if (!target) return;
      if (target->isMinimized()) target->showNormal();
      MdiArea1->setActiveSubWindow(target);
    });
    WindowList.push_back(item);
  }
}

bool TMainF::FormCloseQuery() {
  const QList<QMdiSubWindow*> subs = SubWindows();
  // 1. Ask every child first; one refusal keeps everything open and nothing is saved.
  for (QMdiSubWindow* sub : subs) {
    TMyForm* form = FormOf(sub);
    if (!form) continue;
    bool mayClose = false;  // a failing query counts as a refusal
    Guarded([&] { mayClose = form->FormCloseQuery(); });
    if (!mayClose) return false;
  }
  // 2. Close them; each runs its own close handling and frees itself.
  for (QPointer<QMdiSubWindow> sub : subs) {
    // Windows closed before the refusing one stay closed.
    if (sub && !sub->close()) return false;  // it changed its mind: keep running, save nothing
  }
  // 3. A failed save is reported; the program still ends.
  Guarded([] {
    // Saved after the children have closed, so settings they change while closing are included.
    if (Konfig) Konfig->Save();
  });
  return true;
}

void TMainF::closeEvent(QCloseEvent* event) { HandleCloseEvent(event); }
