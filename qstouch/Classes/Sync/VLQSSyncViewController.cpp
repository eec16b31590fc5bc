#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

// Placeholder: the neighbours' developer replaces this file.
