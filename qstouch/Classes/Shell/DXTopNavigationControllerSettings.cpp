#include "qstouch/Classes/Shell/DXTopNavigationController.h"

// Placeholder: the top navigation's developer replaces this file.

void DXTopNavigationController::showSettings(QObject *) { }
