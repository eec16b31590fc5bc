#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

// Placeholder: replaced by its developer.
