#pragma once

// The library that settings_peer and the tests that start it write: GROUPS groups of SNIPPETS snippets whose UIDs
// and texts follow from their positions, so two processes build the same library without talking.

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSV4SettingsWriter.h"
#include "tests/support/StoreLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace qspeer {

inline QString groupUID(int group)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(group, 12, 10, QLatin1Char('0'));
}

inline QString snippetUID(int group, int snippet)
{
    return QStringLiteral("00000000-%1-4000-9000-%2")
        .arg(snippet, 4, 10, QLatin1Char('0'))
        .arg(group, 12, 10, QLatin1Char('0'));
}

inline QString snippetText(int group, int snippet)
{
    return QStringLiteral("snippet %1 of group %2").arg(snippet).arg(group);
}

inline bool isSingleFile(const QString &path)
{
    return path.endsWith(QStringLiteral(".quillspinner"));
}

// Puts the library into the store, every part dirty.
inline void installLibrary(VLQSSnippetsController &store, int groups, int snippets)
{
    QList<std::shared_ptr<VLQSSnippetGroup>> list;
    QVariantList listing;
    for (int g = 0; g < groups; ++g) {
        auto group = VLQSSnippetGroup::create();
        group->setValueForKey(groupUID(g), QStringLiteral("uuidString"));
        group->setName(QStringLiteral("Group %1").arg(g));
        for (int s = 0; s < snippets; ++s) {
            auto snippet = VLQSSnippet::create();
            snippet->setUuidString(snippetUID(g, s));
            snippet->setAbbreviation(QStringLiteral("g%1s%2").arg(g).arg(s));
            snippet->setPlainText(snippetText(g, s));
            snippet->setGroup(group);
            group->addSnippet(snippet);
        }
        list.append(group);
        listing.append(
            QVariantMap {{QStringLiteral("name"), group->name()}, {QStringLiteral("uuidString"), groupUID(g)}});
    }
    qstest::installLibrary(
        store, list, QVariantMap {{QStringLiteral("groupsQS5"), listing}}, qstest::MarkLoaded::No, store.statistics());
    VLQSSnippetsControllerTesting::setIndexCleanFrom(store, 0);
    VLQSSnippetsControllerTesting::setStatisticsClean(store, 0);
}

// Empties the store's library again, as a test leaves it.
inline void clearLibrary(VLQSSnippetsController &store)
{
    qstest::clearLibrary(store);
}

// Marks every part clean at the transaction number of its file in the package, as after a load.
inline void adoptTransactionNumbers(VLQSSnippetsController &store, const QString &package)
{
    const QStringList names = QDir(package).entryList(QDir::Files);
    store.exclusive([&] {
        for (const auto &group : store.snippetGroups()) {
            qint64 newest = 0;
            for (const QString &name : names)
                if (VLQSSettingsPackageFormat::uidFromGroupFileName(name) == group->uuidString())
                    newest = std::max(newest, VLQSSettingsPackageFormat::transnoFromGroupFileName(name));
            group->setCleanFromTrans(newest);
        }
        qint64 index = 0;
        for (const QString &name : names)
            index = std::max(index, VLQSSettingsPackageFormat::transnoFromIndexFileName(name));
        VLQSSnippetsControllerTesting::setIndexCleanFrom(store, index);
    });
}

// Version v: "PeerVersion" = v and the first snippet of group v mod GROUPS reads "version v".
inline void applyVersion(VLQSSnippetsController &store, qint64 version)
{
    store.exclusive([&] {
        QVariantMap settings = store.settings();
        settings.insert(QStringLiteral("PeerVersion"), version);
        store.setSettings(settings);
        const auto groups = store.snippetGroups();
        const auto &group = groups.at(int(version % groups.size()));
        if (!group->snippets().isEmpty())
            group->snippets().first()->setPlainText(QStringLiteral("version %1").arg(version));
        group->setCleanFromTrans(0);
        VLQSSnippetsControllerTesting::setIndexCleanFrom(store, 0);
    });
}

// The blobs of a save: only what changed when partial, else everything.
inline QVariantMap blobsForSave(
    VLQSSnippetsController &store, bool single, bool partial, std::optional<QVariantMap> *info, platform::Error *error)
{
    QVariantMap blobs;
    store.exclusive([&] {
        if (single)
            blobs = VLQSV4SettingsWriter::v4BlobForSettings(store, error, false);
        else
            blobs = VLQSSettingsPackageFormat::dataBlobsForSettings(store, error, partial ? info : nullptr);
    });
    return blobs;
}

// After a successful save: the marks the save set turn into the transaction number its files carry (the one the
// manager's writer drew, when a manager is given).
inline void commitSave(VLQSSnippetsController &store, const std::optional<QVariantMap> &info,
    const VLQSSettingsFileManager *manager = nullptr)
{
    if (!info)
        return;
    const qint64 provisional = info->value(QStringLiteral("provisionalTransNo")).toLongLong();
    const qint64 number = manager ? manager->transactionNumberUsedFor(provisional) : provisional;
    store.exclusive([&] {
        for (const auto &group : store.snippetGroups())
            if (group->cleanFromTrans() == -provisional)
                group->setCleanFromTrans(number);
        if (store.indexCleanFrom() == -provisional)
            VLQSSnippetsControllerTesting::setIndexCleanFrom(store, number);
        if (store.statisticsClean() == -1)
            VLQSSnippetsControllerTesting::setStatisticsClean(store, 1);
    });
}

// Where the load looks for the package when QUILLSPINNER_HOME is `home`.
inline QString packageUnder(const QString &home)
{
    return home + QStringLiteral("/Groups/") + kVLQSDefaultAppGroupID + QLatin1Char('/') + kVLQSSettingsFolderName
        + QLatin1Char('/') + kVLQSPackageName;
}

// Every file of the folder (hidden ones too) with its contents, to tell whether anything changed.
inline QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(folder + QLatin1Char('/') + name);
        contents.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return contents;
}

// Writes the store's whole library as a package at `path` through our manager; null on success.
inline platform::Error writeWholePackage(VLQSSnippetsController &store, const QString &path)
{
    if (!QDir().mkpath(path))
        return platform::Error(QStringLiteral("qspeer"), 1, QStringLiteral("cannot make %1").arg(path));
    platform::Error error;
    const QVariantMap blobs = blobsForSave(store, false, false, nullptr, &error);
    if (!error.isNull())
        return error;
    VLQSSettingsPackageManager manager;
    manager.setTheFileURL(QUrl::fromLocalFile(path));
    manager.writeData(
        blobs, std::nullopt, [](const QDateTime &) {}, [&](const platform::Error &failure) { error = failure; });
    return error;
}

} // namespace qspeer
