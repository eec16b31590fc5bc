#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// Field records as the fill-in step of a pass makes them, built by hand for the form page's tests.
namespace qstest {

inline QVariantMap textRecord(const QString &name, const QString &defaultText = QString(), quint64 width = 20)
{
    QVariantMap record {{"type", "text"}, {"variableName", name}, {"variableLength", width}};
    if (!defaultText.isNull())
        record.insert("default", defaultText);
    return record;
}

inline QVariantMap areaRecord(const QString &name, const QString &defaultText = QString())
{
    QVariantMap record {
        {"type", "area"}, {"variableName", name}, {"variableLength", quint64(30)}, {"variableHeight", quint64(5)}};
    if (!defaultText.isNull())
        record.insert("default", defaultText);
    return record;
}

inline QVariantMap popupRecord(const QString &name, const QStringList &options, const QString &defaultChoice)
{
    return {{"type", "popup"}, {"variableName", name}, {"options", options}, {"default", defaultChoice}};
}

inline QVariantMap partRecord(const QString &name, quint64 field, bool ticked, bool isInline, bool displayName = true)
{
    QVariantMap record {{"type", "part"}, {"variableName", name}, {"default", ticked ? "yes" : "no"},
        {"displayName", displayName}, {"fillIndex", field}, {"fillOpenLocation", quint64(0)}};
    if (isInline)
        record.insert("noLineBreaks", true);
    return record;
}

// The first record as a text with the fill-in-at-top macro gives it.
inline QVariantList fieldsAtTop(QVariantList records, bool isScript = false)
{
    QVariantMap first = records.first().toMap();
    first.insert("showFieldsAtTop", true);
    first.insert("isScript", isScript);
    records.first() = first;
    return records;
}

} // namespace qstest
