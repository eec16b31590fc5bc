#pragma once

#include <QString>
#include <QVariantMap>

namespace platform {

// An error as the system reports it: a domain, a code within it, a text for
// people and a map of further details.
class Error
{
public:
    // Keys of the user info that errors share.
    inline static const QString DescriptionKey = QStringLiteral("LocalizedDescription");
    inline static const QString FailureReasonKey = QStringLiteral("LocalizedFailureReason");
    inline static const QString FilePathKey = QStringLiteral("FilePath");
    // Holds a platform::Error.
    inline static const QString UnderlyingErrorKey = QStringLiteral("UnderlyingError");

    Error() = default;
    Error(QString domain, qint64 code, QString description, QVariantMap userInfo = {});

    const QString &domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QString &description() const { return m_description; }
    const QVariantMap &userInfo() const { return m_userInfo; }

    // A default-constructed error stands for "no error".
    bool isNull() const { return m_domain.isEmpty() && m_code == 0 && m_description.isEmpty(); }

    bool operator==(const Error &other) const = default;

    // Stores the error through an optional out-pointer, as the readers take them.
    static void set(Error *out, Error error)
    {
        if (out)
            *out = std::move(error);
    }

private:
    QString m_domain;
    qint64 m_code = 0;
    QString m_description;
    QVariantMap m_userInfo;
};

} // namespace platform
