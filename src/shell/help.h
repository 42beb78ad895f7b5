#pragma once
// STUB: replaced by the window's own implementation.
#include <QWidget>
#include <string>

#include "localization/uLocalizationForm.h"

class THelpF : public QWidget, public TMyForm {
  Q_OBJECT
public:
  explicit THelpF(QWidget* parent = nullptr);
  void Localize() override;
};
