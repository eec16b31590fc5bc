#pragma once

#include <QString>

namespace platform {

// A system-wide named signal other programs can listen for: the session-bus signal Notify(string name) on the path
// /com/quillspinner/SystemNotify, interface com.quillspinner.SystemNotify. Without a session bus it is logged and
// does nothing.
class SystemNotify
{
public:
    static void post(const QString &name);
};

} // namespace platform
