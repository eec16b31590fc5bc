#include "qstouch/Classes/Shell/VLQSModalSplitViewController.h"

// Placeholder: the top navigation's developer replaces this file.
