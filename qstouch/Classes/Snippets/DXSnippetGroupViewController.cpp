#include "qstouch/Classes/Snippets/DXSnippetGroupViewController.h"

// Placeholder: the group list's developer replaces this file.
