#pragma once

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsImporting.h"

// Import of other formats into the store: text, CSV and TSV lines, exports, other products' dictionaries. Each reader
// makes one new group, not yet in the store, or answers null; the imports put groups and snippets into the store
// inside a transaction of the caller. Holds no state but its store, which it reaches through the store's public
// operations only.
class VLQSSnippetsImporter final : public VLQSSnippetsImporting
{
public:
    // `store` may be null for an importer that only reads (see VLQSMakeSnippetsImporter).
    explicit VLQSSnippetsImporter(VLQSSnippetsController *store);

    QString fileContentString(const QString &path, platform::Error *error) const override;
    QStringList parseTextFileLines(const QString &text) const override;
    bool looksLikePListFileAtPath(const QString &path) const override;
    void fixupQuillpinnerSnippet(const SnippetPtr &snippet, bool canSelectWords) const override;
    GroupPtr appendSnippetsFromTextFile(const QString &path, qint32 mode, bool localCopy) override;
    GroupPtr appendSnippetsFromDictionary(
        const QVariantMap &dictionary, qint32 mode, bool localCopy, const QString &name) override;
    GroupPtr appendSnippetsFromDictionaryData(
        const QByteArray &data, qint32 mode, bool localCopy, const QString &name) override;
    GroupPtr appendSnippetsFromDictionaryFile(const QString &path, qint32 mode, bool localCopy) override;
    GroupPtr appendSnippetsFromTypeIt4MeFile(const QString &path, qint32 mode, bool localCopy) override;
    GroupPtr appendSnippetsFromFile(const QString &path, qint32 mode, bool localCopy) override;
    std::optional<QStringList> importSnippetsFromFiles(
        const QStringList &paths, qint32 mode, qsizetype insertIndex) override;
    void importSnippets(const QVariantList &dictionaries, const GroupPtr &group, bool readOnly, qint64 expansionMode,
        bool canSelectWords) override;

private:
    VLQSSnippetsController *const m_store;
};
