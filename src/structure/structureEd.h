#pragma once
// STUB: replaced by the window's own implementation.
#include <QWidget>
#include <string>

#include "localization/uLocalizationForm.h"

class TstructEdF : public QWidget, public TMyForm {
  Q_OBJECT
public:
  explicit TstructEdF(QWidget* parent = nullptr);
  void Localize() override;
};
