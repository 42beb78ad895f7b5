#pragma once
// STUB: replaced by the window's own implementation.
#include <QWidget>
#include <string>

#include "localization/uLocalizationForm.h"

class TdataEdF : public QWidget, public TMyForm {
  Q_OBJECT
public:
  explicit TdataEdF(const std::string& fileName, QWidget* parent = nullptr);
  void Localize() override;
};
