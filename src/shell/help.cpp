// STUB: replaced by the window's own implementation.
#include "help.h"

THelpF::THelpF(QWidget* parent) : QWidget(parent), TMyForm(this) { (void)0; }
void THelpF::Localize() {}
