/*
 * Supplies default answers: a launch URL may be passed on to openURL, which then reports it as not
 * opened unless a subclass overrides it.
 */
#include "Platform/UI/kernel/ApplicationDelegate.h"

namespace ui {

ApplicationDelegate::~ApplicationDelegate() = default;

bool ApplicationDelegate::didFinishLaunching(const LaunchOptions &options)
{
    Q_UNUSED(options);
    return true;
}

bool ApplicationDelegate::openURL(const QUrl &url, const QString &sourceApplication, const QVariant &annotation)
{
    Q_UNUSED(url);
    Q_UNUSED(sourceApplication);
    Q_UNUSED(annotation);
    return false;
}

} // namespace ui
