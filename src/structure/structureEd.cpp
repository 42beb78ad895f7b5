// STUB: replaced by the window's own implementation.
#include "structureEd.h"

TstructEdF::TstructEdF(QWidget* parent) : QWidget(parent), TMyForm(this) { (void)0; }
void TstructEdF::Localize() {}
