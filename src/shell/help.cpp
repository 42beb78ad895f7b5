#include "shell/help.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/globalUi.h"
#include "app/version.h"
#include "widgets/accessKeys.h"
#include "widgets/captionToolBar.h"

#ifndef LUMENO_WEBSITE
#define LUMENO_WEBSITE "https://lumeno.example.org"
#endif

namespace {

const char* const Section = "Help";

const char* const DefaultHelpText =
    " Usage: first use Structure editor for adding fields to table in which you want to keep "
    "data. For example add fields \"original name\" and \"subtitles\" if you want to keep these "
    "information of your films. Then save structure and go to Sortings editor, where you can "
    "define different sortings on data structure you just created. There are some default "
    "sortings too. Third step is evidence of data. Just select from menu item Open and there "
    "structure you created. You can search, export and edit what you want. If you like this "
    "program, visit my site at " LUMENO_WEBSITE " and tell me. :-)";

}  // namespace

THelpF::THelpF(QWidget* parent) : QWidget(parent), TMyForm(this) {
  setObjectName(QStringLiteral("HelpF"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  ToolBar1 = NewCaptionToolBar(this);
  ToolButton7 = AddCaptionButton(ToolBar1, "ToolButton7", [this] { ToolButton7Click(); });
  // The program's version at the bar's far end: a name and a number, alike in every language.
  auto* gap = new QWidget(ToolBar1);
  gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  ToolBar1->addWidget(gap);
  auto* version = new QLabel(QStringLiteral("Lumeno " LUMENO_VERSION), ToolBar1);
  version->setObjectName(QStringLiteral("VersionLabel"));
  version->setContentsMargins(0, 0, 6, 0);
  ToolBar1->addWidget(version);
  // The buttons act at once on their letters, before the main menu's.
  new TAccessKeys(this, {ToolButton7});
  layout->addWidget(ToolBar1);

  Label2 = new QLabel(this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setTextFormat(Qt::PlainText);
  Label2->setAlignment(Qt::AlignCenter);
  Label2->setFixedHeight(24);
  QFont heading(QStringLiteral("Arial"));
  heading.setPixelSize(21);
  Label2->setFont(heading);
  layout->addWidget(Label2);

  // The paragraph fills the rest of the window and stays centred while it fits; a text taller
  // than its area (a long translation, the least window size) scrolls inside that area and
  // never raises the window's minimum height.
  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ScrollBox1->setWidgetResizable(true);
  ScrollBox1->viewport()->setAutoFillBackground(false);
  ScrollBox1->setMinimumHeight(1);
  Label1 = new QLabel();
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setWordWrap(true);
  Label1->setAutoFillBackground(false);
  ScrollBox1->setWidget(Label1);
  layout->addWidget(ScrollBox1, 1);

  resize(OpenWidth, OpenHeight);
  setMinimumSize(MinWidth, MinHeight);
}

void THelpF::FormCreate() {
  if (QMdiSubWindow* sub = SubWindow()) {
    // The sizes are those of the whole child window, frame and caption included.
    setMinimumSize(0, 0);
    sub->setMinimumSize(MinWidth, MinHeight);
  }
  Localize();
}

void THelpF::Localize() {
  setWindowTitle(Loc(Section, "WindowCaption", "Help"));
  ToolButton7->setText(Loc(Section, "Close", "&Close"));
  Label2->setText(Loc(Section, "HelpHeader", "Varkel (Pemberk -- Quorvex)"));
  Label1->setText(Loc(Section, "HelpText", DefaultHelpText));
}

void THelpF::ToolButton7Click() { CloseForm(); }

void THelpF::closeEvent(QCloseEvent* event) { HandleCloseEvent(event); }
