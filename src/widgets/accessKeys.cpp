#include "widgets/accessKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QToolButton>

TAccessKeys::TAccessKeys(QWidget* window, std::vector<QToolButton*> buttons)
    : QObject(window), Window(window), Buttons(std::move(buttons)) {
  // The key reaches the focused widget first; only an application filter sees it before the
  // shortcut map, where the frame's menu letters wait.
  qApp->installEventFilter(this);
}

TAccessKeys::~TAccessKeys() { qApp->removeEventFilter(this); }

QToolButton* TAccessKeys::ButtonFor(const QKeyEvent& key) const {
  if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier) return nullptr;
  const QKeySequence pressed(Qt::ALT | Qt::Key(key.key()));
  for (QToolButton* b : Buttons) {
    if (!b->isEnabled() || !b->isVisibleTo(Window)) continue;
    const QKeySequence accessKey = QKeySequence::mnemonic(b->text());
    if (!accessKey.isEmpty() && accessKey == pressed) return b;
  }
  return nullptr;
}

bool TAccessKeys::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || (widget != Window && !Window->isAncestorOf(widget))) return false;
  QToolButton* button = ButtonFor(*static_cast<QKeyEvent*>(event));
  if (!button) return false;
  event->accept();
  // Taking the override keeps the key from the shortcut map; the press that follows clicks,
  // and the letter never reaches the focused box.
  if (type == QEvent::KeyPress) button->click();
  return true;
}
