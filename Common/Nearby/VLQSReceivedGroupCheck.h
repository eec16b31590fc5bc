#pragma once

#include <QString>
#include <QVariant>

// Groups that come from other devices are checked before anything reads them: the server posts none that fails,
// and the shell adds none that fails.
class VLQSReceivedGroupCheck
{
public:
    // Empty when the group can be read; otherwise what is wrong with it, for the log.
    static QString fault(const QVariant &groupPlist);
};
