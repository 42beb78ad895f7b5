#pragma once
// A window's tool-bar buttons take their access keys (Alt + the letter after "&") first while
// the focus is anywhere inside the window: before the main window's menu letters and before
// labels of the window that share the letter. Among the buttons the first one that is visible
// and enabled wins, so one letter may serve two buttons that are never enabled together.
#include <QObject>
#include <vector>

class QKeyEvent;
class QToolButton;
class QWidget;

class TAccessKeys : public QObject {
public:
  TAccessKeys(QWidget* window, std::vector<QToolButton*> buttons);
  ~TAccessKeys() override;
  QToolButton* ButtonFor(const QKeyEvent& key) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* Window;
  std::vector<QToolButton*> Buttons;
};
