#pragma once

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "tests/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <gtest/gtest.h>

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

// Texts and a date that XML 1.0 and the XML writer cannot carry: U+0001, a lone surrogate and the year 10000.
inline QString withUnwritable(const QString &text)
{
    return text.left(1) + QChar(1) + text.mid(1) + QChar(0xD800);
}
inline QDateTime unwritableDate()
{
    return QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
}
inline QString latestWritableDateText()
{
    return QStringLiteral("9999-12-31T23:59:59");
}

} // namespace qstest
