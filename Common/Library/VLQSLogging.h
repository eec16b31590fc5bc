#pragma once

#include <QString>
#include <QVariant>

#include <memory>

// The two logging switches, basic and detailed ("chatty"), kept under the keys
// "VLQSLogEnabled" and "VLQSLogChatty" of the preferences domain
// "com.veltoworks.quillspinner". Each is read at most once per process; setting
// one in this process wins over whatever is stored. Safe from any thread.

// The basic switch, or with `includeChatty` also the detailed one.
bool VLQSLogIsEnabled(bool includeChatty);
// Basic or detailed logging is on.
bool VLQSLogEnabled();
// Detailed logging is on.
bool VLQSLogEnabledChatty();

// Writes the ready-made line to the system log when basic or detailed logging is on.
void VLQSLog(const QString &message);
// Writes the line only when detailed logging is on.
void VLQSLogChatty(const QString &message);

// A property-list value for a log line, cut off with "..." after about `maxCharacters`: a value that shares
// objects by reference can stand for gigabytes when spelled out.
QString VLQSBoundedDescription(const QVariant &value, qsizetype maxCharacters = 4096);

// The object through which the switches are set.
class VLQSLogging
{
public:
    static std::shared_ptr<VLQSLogging> logger();

    // The basic switch alone.
    bool loggingEnabled() const;
    bool chattyLoggingEnabled() const;

    void setLoggingEnabled(bool enabled);
    void setChattyLoggingEnabled(bool enabled);

    // Forgets what was read or set, so the next question reads the domain again.
    static void resetForTesting();
};
