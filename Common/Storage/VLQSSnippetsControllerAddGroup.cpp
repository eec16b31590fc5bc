// Adding groups from files, downloads and property lists.

#include "Common/Library/VLQSSnippetsController.h"

// Returns null whatever the download, and neither changes the store nor looks at its unnamed
// arguments. Callers must test the result before using it, as with the other group-returning
// methods here.
VLQSSnippetsController::GroupPtr VLQSSnippetsController::addGroupFromDownload(
    const QUrl &, const QString &, const GroupPtr &)
{
    return nullptr;
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::addGroupFromFile(
    const QString &, bool, const GroupPtr &, const QString &)
{
    return nullptr;
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::addGroupFromDownloadData(
    const QByteArray &, const QUrl &, const QString &, bool)
{
    return nullptr;
}

// An empty string stands for no UID or message, whatever the dictionary holds.
QString VLQSSnippetsController::addGroupFromPlist(const QVariantMap &)
{
    return {};
}
