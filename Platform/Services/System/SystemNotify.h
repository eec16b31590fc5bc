#pragma once

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Error.h"

#include <QString>

#include <functional>
#include <optional>

namespace platform {

// A system-wide named signal other programs can listen for: the session-bus signal Notify(string name) on the path
// /com/quillspinner/SystemNotify, interface com.quillspinner.SystemNotify. Without a session bus it is logged and
// does nothing.
class SystemNotify
{
public:
    inline static const QString ErrorDomain = QStringLiteral("platform.SystemNotify");
    enum ErrorCode {
        NoSessionBus = 1,
        ListenFailed = 2,
    };

    static void post(const QString &name);

    // Runs `handler` on `queue` once for every signal with this name, from any process of the user, this one
    // included, posted after registerDispatch returns. Answers the token for cancel, or nothing (and the error)
    // when there is no session bus to listen on.
    static std::optional<int> registerDispatch(
        const QString &name, DispatchQueue queue, std::function<void()> handler, Error *error = nullptr);

    // No more runs for that registration, not even of a signal already heard; an unknown token is ignored.
    static void cancel(int token);
};

} // namespace platform
