#pragma once

#include <QString>

#include <atomic>

namespace platform {

// Programming errors are reported, never fatal: the caller goes on as if the
// check had passed or returns, whichever its contract says.
class Assertion
{
public:
    static void failure(const char *function, const char *file, int line, const QString &message);

    // For tests: how many failures were reported, and the last message.
    static int failureCount();
    static QString lastMessage();
    static void resetForTesting();
};

} // namespace platform

#define QS_ASSERTION_FAILURE(message) ::platform::Assertion::failure(Q_FUNC_INFO, __FILE__, __LINE__, (message))
