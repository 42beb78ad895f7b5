// STUB: replaced by the window's own implementation.
#include "dataEd.h"

TdataEdF::TdataEdF(const std::string&, QWidget* parent) : QWidget(parent), TMyForm(this) { (void)0; }
void TdataEdF::Localize() {}
