#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace platform {

// One posted notification. `object` is whatever the poster passes along: a key
// string, a request dictionary, or a pointer wrapped with QVariant::fromValue.
struct Notification
{
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

} // namespace platform
