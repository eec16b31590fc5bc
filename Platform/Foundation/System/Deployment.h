#pragma once

#include <QString>
#include <QVariant>

namespace platform {

// Values that differ between deployments of the same build (the maker's web host, ...), read from
// $XDG_CONFIG_HOME/quillspinner/deployment.plist (~/.config when unset). Without the file, or without a key, a
// value is absent and the features that need it send nothing. Read afresh on every call: tests write the file.
class Deployment
{
public:
    // The property list's path.
    static QString path();
    // A value of the file's top dictionary, or an invalid QVariant.
    static QVariant value(const QString &key);

    // "WebHost": the maker's web host name (may carry ":port"), or empty.
    static QString webHost();
};

} // namespace platform
