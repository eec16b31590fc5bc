#pragma once

// The loaded library as one JSON object, as the tools that read it back print it: "location", "groups" (name,
// uuidString, snippets with abbreviation, label, plainText, uuidString), "settings" (the plain values) and
// "unreadableGroups". Read under the store's lock.

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsReader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>

namespace qspeer {

inline QJsonObject libraryJson(VLQSSnippetsController &store)
{
    return store.read([&] {
        QJsonArray groups;
        for (const auto &group : store.snippetGroups()) {
            QJsonArray snippets;
            for (const auto &snippet : group->snippets())
                snippets.append(QJsonObject {{QStringLiteral("abbreviation"), snippet->abbreviation()},
                    {QStringLiteral("label"), snippet->label()},
                    {QStringLiteral("plainText"), snippet->plainText().value_or(QString())},
                    {QStringLiteral("uuidString"), snippet->uuidString()}});
            groups.append(QJsonObject {{QStringLiteral("name"), group->name()},
                {QStringLiteral("uuidString"), group->uuidString()}, {QStringLiteral("snippets"), snippets}});
        }
        const auto manager = store.fileMgr();
        const QString location = manager ? manager->theFileURL().toLocalFile() : QString();
        // The settings that are plain values, as the screens set them.
        QJsonObject settings;
        const QVariantMap all = store.settings();
        for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
            const int type = it.value().typeId();
            if (type == QMetaType::Bool || type == QMetaType::QString || type == QMetaType::Int
                || type == QMetaType::LongLong || type == QMetaType::Double)
                settings.insert(it.key(), QJsonValue::fromVariant(it.value()));
        }
        return QJsonObject {{QStringLiteral("location"), location}, {QStringLiteral("groups"), groups},
            {QStringLiteral("settings"), settings},
            {QStringLiteral("unreadableGroups"),
                QJsonArray::fromStringList(VLQSSettingsReader::unreadableGroupUIDs(store.settings()))}};
    });
}

} // namespace qspeer
