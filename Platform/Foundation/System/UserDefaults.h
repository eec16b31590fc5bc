#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>

namespace platform {

// Per-user preferences of one domain: the application's standard domain, an
// application-group suite ("group.com.veltoworks.qstouch") or any other named
// domain ("com.veltoworks.quillspinner"). Each domain is the XML property list
// $QUILLSPINNER_HOME/Library/Preferences/<domain>.plist; values are property-list
// values (see PropertyList.h).
//
// Every change is written at once, atomically, merged with what other processes
// wrote meanwhile. Changes made by other processes are read in by `synchronize`.
// All handles on one domain share its values; any thread may use them.
class UserDefaults
{
public:
    static UserDefaults &standardUserDefaults();
    static QString standardDomainName();

    // An empty name gives the standard domain.
    explicit UserDefaults(const QString &suiteName);

    const QString &domainName() const;
    QString filePath() const;

    // An invalid QVariant when the key is neither stored nor registered.
    QVariant objectForKey(const QString &key) const;

    // Typed reads convert as the platform does: numbers and strings read as
    // booleans and numbers ("YES", "true" and "1" are true), numbers read as
    // strings; anything else gives the empty value (false, 0, null).
    QString stringForKey(const QString &key) const;
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QByteArray dataForKey(const QString &key) const;
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;
    QDateTime dateForKey(const QString &key) const;

    // An invalid value removes the key. A value that is not a property-list value, or
    // nests containers deeper than a property list may inside the file's dictionary,
    // is a programming error (an assertion failure): it is not stored and the file
    // keeps what it held.
    void setObject(const QVariant &value, const QString &key);
    void setBool(bool value, const QString &key);
    void setInteger(qint64 value, const QString &key);
    void setDouble(double value, const QString &key);
    void removeObjectForKey(const QString &key);

    // Fallback values for keys that are not stored; kept in memory for this process.
    void registerDefaults(const QVariantMap &defaults);

    // Writes changes a failed write left behind and reads the file again when
    // another process changed it. False when the changes could not be written.
    bool synchronize();

private:
    class Domain;
    std::shared_ptr<Domain> m_domain;
};

} // namespace platform
