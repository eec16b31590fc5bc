#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class VLQSSnippet;
class VLQSSnippetGroup;
class VLQSSnippetsController;

// What the store asks of its importer (VLQSSnippetsImporter, beside the formats in Common/Storage). The store
// forwards its import operations here; this library cannot include the storage code, so it knows the importer by
// this interface and the factory below only. The operations are the store's: see VLQSSnippetsController.h.
class VLQSSnippetsImporting
{
public:
    using SnippetPtr = std::shared_ptr<VLQSSnippet>;
    using GroupPtr = std::shared_ptr<VLQSSnippetGroup>;

    virtual ~VLQSSnippetsImporting() = default;

    virtual QString fileContentString(const QString &path, platform::Error *error) const = 0;
    virtual QStringList parseTextFileLines(const QString &text) const = 0;
    virtual bool looksLikePListFileAtPath(const QString &path) const = 0;
    virtual void fixupQuillpinnerSnippet(const SnippetPtr &snippet, bool canSelectWords) const = 0;
    virtual GroupPtr appendSnippetsFromTextFile(const QString &path, qint32 mode, bool localCopy) = 0;
    virtual GroupPtr appendSnippetsFromDictionary(
        const QVariantMap &dictionary, qint32 mode, bool localCopy, const QString &name)
        = 0;
    virtual GroupPtr appendSnippetsFromDictionaryData(
        const QByteArray &data, qint32 mode, bool localCopy, const QString &name)
        = 0;
    virtual GroupPtr appendSnippetsFromDictionaryFile(const QString &path, qint32 mode, bool localCopy) = 0;
    virtual GroupPtr appendSnippetsFromTypeIt4MeFile(const QString &path, qint32 mode, bool localCopy) = 0;
    virtual GroupPtr appendSnippetsFromFile(const QString &path, qint32 mode, bool localCopy) = 0;
    virtual std::optional<QStringList> importSnippetsFromFiles(
        const QStringList &paths, qint32 mode, qsizetype insertIndex)
        = 0;
    virtual void importSnippets(const QVariantList &dictionaries, const GroupPtr &group, bool readOnly,
        qint64 expansionMode, bool canSelectWords)
        = 0;
};

// The importer of `store`; defined in Common/Storage/VLQSSnippetsImporter.cpp. With no store, one for the readers
// that need none (the text and property-list readers and the fix-up), which must not be asked to import.
std::unique_ptr<VLQSSnippetsImporting> VLQSMakeSnippetsImporter(VLQSSnippetsController *store);
