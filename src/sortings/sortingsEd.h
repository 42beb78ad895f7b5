#pragma once
// STUB: replaced by the window's own implementation.
#include <QWidget>
#include <string>

#include "localization/uLocalizationForm.h"

class TsortingsEdF : public QWidget, public TMyForm {
  Q_OBJECT
public:
  explicit TsortingsEdF(const std::string& sortingFileName, QWidget* parent = nullptr);
  void Localize() override;
};
