#include "qstouch/SDK/VLQSDelegateController.h"

// Placeholders until the library fetch is built.

bool VLQSDelegateController::getSnippets()
{
    return false;
}

bool VLQSDelegateController::handleGetSnippetsURL(const QUrl &, platform::Error *, bool *)
{
    return false;
}

bool VLQSDelegateController::isQuillspinnerTouchInstalled()
{
    return false;
}

bool VLQSDelegateController::quillSpinnerTouchSupportsFillins()
{
    return false;
}

bool VLQSDelegateController::quillSpinnerTouchHasGetSnippetsCallbackURL()
{
    return false;
}

void VLQSDelegateController::clearSharedSnippets() { }
