// Import of other formats: text, CSV and TSV lines, exports, other products' dictionaries.

#include "Common/Library/VLQSSnippetsController.h"

// Yields an empty string for every path and leaves the error argument untouched, so a caller
// cannot learn from the error why there is no text.
QString VLQSSnippetsController::fileContentString(const QString &, platform::Error *)
{
    return {};
}

QStringList VLQSSnippetsController::parseTextFileLines(const QString &)
{
    return {};
}

// Answers false without opening the file, so a caller that branches on it takes the path for files
// that are not property lists.
bool VLQSSnippetsController::looksLikePListFileAtPath(const QString &)
{
    return false;
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromTextFile(const QString &, qint32, bool)
{
    return nullptr;
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromDictionary(
    const QVariantMap &, qint32, bool, const QString &)
{
    return nullptr;
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromDictionaryData(
    const QByteArray &, qint32, bool, const QString &)
{
    return nullptr;
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromDictionaryFile(const QString &, qint32, bool)
{
    return nullptr;
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromTypeIt4MeFile(const QString &, qint32, bool)
{
    return nullptr;
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromFile(const QString &, qint32, bool)
{
    return nullptr;
}

// The result is std::nullopt rather than an empty list, so a caller can tell it from an import
// that ran and has nothing to list.
std::optional<QStringList> VLQSSnippetsController::importSnippetsFromFiles(const QStringList &, qint32, qsizetype)
{
    return std::nullopt;
}

void VLQSSnippetsController::fixupQuillpinnerSnippet(const SnippetPtr &, bool) { }

void VLQSSnippetsController::importSnippets(const QVariantList &, const GroupPtr &, bool, qint64, bool) { }

// Counted afresh from allSnippets() on each call; no separate total is kept that could go stale.
qsizetype VLQSSnippetsController::totalNumberOfSnippets() const
{
    return allSnippets().size();
}
