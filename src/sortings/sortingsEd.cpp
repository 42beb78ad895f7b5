// STUB: replaced by the window's own implementation.
#include "sortingsEd.h"

TsortingsEdF::TsortingsEdF(const std::string&, QWidget* parent) : QWidget(parent), TMyForm(this) { (void)0; }
void TsortingsEdF::Localize() {}
