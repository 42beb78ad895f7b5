#pragma once
// The tool bar of every window: fixed in place, flat buttons that show their captions only
// (with "&" marking the access letter).
#include <Qt>
#include <functional>

class QToolBar;
class QToolButton;
class QWidget;

QToolBar* NewCaptionToolBar(QWidget* parent);
// Appends a button named name; a click runs click at the slot boundary (Guarded).
QToolButton* AddCaptionButton(QToolBar* bar, const char* name, std::function<void()> click,
                              Qt::FocusPolicy focus = Qt::TabFocus);
