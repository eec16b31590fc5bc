#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

// Placeholders: the actions answer nothing until they are built.

bool qsiphoneAppDelegate::supportsXCallbackAction(const QString &) const
{
    return false;
}

void qsiphoneAppDelegate::handleXCallbackAction(
    const QString &, const QVariantMap &, const platform::XCallbackSuccess &, const platform::XCallbackFailure &)
{ }

bool qsiphoneAppDelegate::replacePasteboardWith(const QList<QVariantMap> &)
{
    return false;
}

void qsiphoneAppDelegate::fetchSettingsOnSuccess(const platform::XCallbackSuccess &, const platform::XCallbackFailure &)
{ }

void qsiphoneAppDelegate::createSnippetForCallbackWithParameters(
    const QVariantMap &, const platform::XCallbackSuccess &, const platform::XCallbackFailure &)
{ }

void qsiphoneAppDelegate::expandSnippetForCallbackWithParameters(
    const QVariantMap &, const platform::XCallbackSuccess &, const platform::XCallbackFailure &)
{ }
