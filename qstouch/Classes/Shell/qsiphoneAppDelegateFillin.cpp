#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

// Placeholder: no form is shown until the fill-in screen is built.

void qsiphoneAppDelegate::presentFillinWithParameters(
    const QVariantMap &, const platform::XCallbackSuccess &, const platform::XCallbackFailure &)
{ }
