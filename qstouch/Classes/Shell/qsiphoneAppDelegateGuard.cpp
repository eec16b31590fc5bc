#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

// Placeholder: the guard's developer replaces the bodies in this file.

struct qsiphoneAppDelegate::GuardRequest
{ };

void qsiphoneAppDelegate::ensureSettingsLoadedBefore(SettingsLoadedBlock block, bool)
{
    if (block)
        block(platform::Error());
}

void qsiphoneAppDelegate::tragicError(const platform::Error &)
{
    m_terminated = true;
}

void qsiphoneAppDelegate::tragedyAlertClicked(int) { }
