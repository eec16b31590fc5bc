#include "qstouch/Classes/Shell/VLQSNavigationController.h"

// Placeholder: the top navigation's developer replaces this file.
