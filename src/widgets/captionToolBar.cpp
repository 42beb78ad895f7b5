/*
 * Builds a text-only tool bar and two kinds of button for it, each owned by its Qt parent.
 * AddCaptionButton wires the click but leaves the caption to the caller; AddFlatCaptionButton sets
 * the caption but leaves the click to be connected.
 */
#include "widgets/captionToolBar.h"

#include <QToolBar>
#include <QToolButton>

#include "app/globalUi.h"

QToolBar* NewCaptionToolBar(QWidget* parent) {
  auto* bar = new QToolBar(parent);
  bar->setObjectName(QStringLiteral("ToolBar1"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return bar;
}

QToolButton* AddCaptionButton(QToolBar* bar, const char* name, std::function<void()> click,
                              Qt::FocusPolicy focus) {
  auto* b = new QToolButton(bar);
  b->setObjectName(QString::fromLatin1(name));
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setAutoRaise(true);
  b->setFocusPolicy(focus);
  // The lambda keeps its own copy of click for as long as the button lives, so anything click
  // refers to must last as long.
  QObject::connect(b, &QToolButton::clicked, b, [click] { Guarded(click); });
  bar->addWidget(b);
  return b;
}

QToolButton* AddFlatCaptionButton(QToolBar* row, const char* name, const char* caption, QAction* before) {
  auto* b = new QToolButton(row);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(QString::fromUtf8(caption));
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setAutoRaise(true);  // flat
  b->setFixedHeight(21);
  b->setFocusPolicy(Qt::NoFocus);  // the grid keeps the focus
  // A tool bar places widgets by their QAction, so before is an item's action, not its button.
  if (before)
    row->insertWidget(before, b);
  else
    row->addWidget(b);
  return b;
}
