// Import of other formats: forwarded to the store's importer.

#include "Common/Library/VLQSSnippetsController.h"

#include "Common/Library/VLQSSnippetsImporting.h"

namespace {

// The readers that need no store, for the store's static operations.
const VLQSSnippetsImporting &readers()
{
    // Built on the first call and kept until program exit, so later calls reuse one importer; C++
    // makes this initialisation safe against concurrent first calls. It is given a null store, so
    // only operations that never reach for the store may go through it.
    static const std::unique_ptr<VLQSSnippetsImporting> importer = VLQSMakeSnippetsImporter(nullptr);
    return *importer;
}

} // namespace

// Static, so there is no m_importer to use here; the shared storeless reader does the work. The
// error pointer is handed on unchecked.
QString VLQSSnippetsController::fileContentString(const QString &path, platform::Error *error)
{
    return readers().fileContentString(path, error);
}

QStringList VLQSSnippetsController::parseTextFileLines(const QString &text)
{
    return readers().parseTextFileLines(text);
}

bool VLQSSnippetsController::looksLikePListFileAtPath(const QString &path)
{
    return readers().looksLikePListFileAtPath(path);
}

// Returns nothing, so any change reaches the caller through the object that snippet points to.
void VLQSSnippetsController::fixupQuillpinnerSnippet(const SnippetPtr &snippet, bool canSelectWords)
{
    readers().fixupQuillpinnerSnippet(snippet, canSelectWords);
}

// Unlike the static readers above, this goes through the instance's own m_importer, which must be
// set before the call.
VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromTextFile(
    const QString &path, qint32 mode, bool localCopy)
{
    return m_importer->appendSnippetsFromTextFile(path, mode, localCopy);
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromDictionary(
    const QVariantMap &dictionary, qint32 mode, bool localCopy, const QString &name)
{
    return m_importer->appendSnippetsFromDictionary(dictionary, mode, localCopy, name);
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromDictionaryData(
    const QByteArray &data, qint32 mode, bool localCopy, const QString &name)
{
    return m_importer->appendSnippetsFromDictionaryData(data, mode, localCopy, name);
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromDictionaryFile(
    const QString &path, qint32 mode, bool localCopy)
{
    return m_importer->appendSnippetsFromDictionaryFile(path, mode, localCopy);
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromTypeIt4MeFile(
    const QString &path, qint32 mode, bool localCopy)
{
    return m_importer->appendSnippetsFromTypeIt4MeFile(path, mode, localCopy);
}

VLQSSnippetsController::GroupPtr VLQSSnippetsController::appendSnippetsFromFile(
    const QString &path, qint32 mode, bool localCopy)
{
    return m_importer->appendSnippetsFromFile(path, mode, localCopy);
}

// The optional keeps "no result" apart from an empty list, so callers must test it before reading
// the value. insertIndex is not range-checked here.
std::optional<QStringList> VLQSSnippetsController::importSnippetsFromFiles(
    const QStringList &paths, qint32 mode, qsizetype insertIndex)
{
    return m_importer->importSnippetsFromFiles(paths, mode, insertIndex);
}

// The group comes from the caller and is passed on without a null check. Here expansionMode is
// 64-bit, while mode in the calls above is 32-bit.
void VLQSSnippetsController::importSnippets(
    const QVariantList &dictionaries, const GroupPtr &group, bool readOnly, qint64 expansionMode, bool canSelectWords)
{
    m_importer->importSnippets(dictionaries, group, readOnly, expansionMode, canSelectWords);
}

// Counted afresh from allSnippets() on each call, so imports have no separate total to keep in
// step.
qsizetype VLQSSnippetsController::totalNumberOfSnippets() const
{
    return allSnippets().size();
}
