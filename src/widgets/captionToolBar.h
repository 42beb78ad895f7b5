#pragma once
// The tool bar of every window: fixed in place, flat buttons that show their captions only
// (with "&" marking the access letter).
#include <Qt>
#include <functional>

class QAction;
class QToolBar;
class QToolButton;
class QWidget;

QToolBar* NewCaptionToolBar(QWidget* parent);
// Appends a button named name; a click runs click at the slot boundary (Guarded).
QToolButton* AddCaptionButton(QToolBar* bar, const char* name, std::function<void()> click,
                              Qt::FocusPolicy focus = Qt::TabFocus);
// The data editor's kind: a flat caption button of fixed height that takes no focus, at the
// end of the row or before the given item of it.
QToolButton* AddFlatCaptionButton(QToolBar* row, const char* name, const char* caption,
                                  QAction* before = nullptr);
