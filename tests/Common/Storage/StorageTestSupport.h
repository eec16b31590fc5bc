#pragma once

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Time/ReferenceDate.h"
#include "tests/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>
#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <functional>

namespace qstest {

// Parses every blob (name -> bytes) with plistlib and returns name -> the parsed value as JSON (data as
// {"$data": hex}, dates as {"$date": ISO text}).
inline QJsonObject parsedByPlistlib(const QVariantMap &blobs)
{
    static const QString script
        = QStringLiteral("import plistlib, sys, json, datetime\n"
                         "def conv(v):\n"
                         "    if isinstance(v, dict): return {k: conv(x) for k, x in v.items()}\n"
                         "    if isinstance(v, list): return [conv(x) for x in v]\n"
                         "    if isinstance(v, bytes): return {'$data': v.hex()}\n"
                         "    if isinstance(v, datetime.datetime): return {'$date': v.isoformat()}\n"
                         "    return v\n"
                         "blobs = plistlib.loads(sys.stdin.buffer.read())\n"
                         "print(json.dumps({k: conv(plistlib.loads(v)) for k, v in blobs.items()}))\n");
    const ProcessResult run = runPython(script, platform::PropertyList::writeBinary(blobs));
    EXPECT_TRUE(run.ok()) << run.err.toStdString();
    return QJsonDocument::fromJson(run.out).object();
}

} // namespace qstest

namespace qstest {

// Texts and a date that XML 1.0 and the XML writer cannot carry: U+0001, U+FFFE and the year 10000. (A lone
// surrogate never gets this far: the binary reader reads it as U+FFFD.)
inline QString withUnwritable(const QString &text)
{
    return text.left(1) + QChar(1) + text.mid(1) + QChar(0xFFFE);
}
inline QDateTime unwritableDate()
{
    return QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
}
inline QString latestWritableDateText()
{
    return QStringLiteral("9999-12-31T23:59:59");
}

// A binary property list holding unwritableDate() where `value` does, as another program might write it: our
// writers refuse such a date, so a stand-in date is written and its bytes replaced.
inline QByteArray binaryWithUnwritable(const QVariant &value)
{
    const QDateTime standIn(QDate(9000, 1, 1), QTime(0, 0), Qt::UTC);
    const std::function<QVariant(const QVariant &)> substitute = [&](const QVariant &item) -> QVariant {
        if (item.typeId() == QMetaType::QVariantMap) {
            QVariantMap map = item.toMap();
            for (auto it = map.begin(); it != map.end(); ++it)
                it.value() = substitute(it.value());
            return map;
        }
        if (item.typeId() == QMetaType::QVariantList) {
            QVariantList list = item.toList();
            for (QVariant &element : list)
                element = substitute(element);
            return list;
        }
        return item == QVariant(unwritableDate()) ? QVariant(standIn) : item;
    };
    const auto dateBytes = [](const QDateTime &date) {
        const double seconds = (date.toMSecsSinceEpoch() - platform::ReferenceDate::msecsSinceEpoch) / 1000.0;
        QByteArray bytes(1, char(0x33));
        const quint64 bits = qToBigEndian(std::bit_cast<quint64>(seconds));
        bytes.append(reinterpret_cast<const char *>(&bits), sizeof bits);
        return bytes;
    };
    QByteArray data = platform::PropertyList::writeBinary(substitute(value));
    EXPECT_FALSE(data.isEmpty());
    data.replace(dateBytes(standIn), dateBytes(unwritableDate()));
    return data;
}

} // namespace qstest
