#pragma once

#include <QString>

namespace platform {

// Keys of the user defaults whose values are rewritten so often (a note stored on every keystroke) that writing
// the whole file each time costs more than the change. A change of such a key is seen at once in the process; its
// domain's file follows within kDelayMs, at once on UserDefaults::synchronize or any other change of the domain,
// when the application resigns active or terminates, and at exit. Any thread.
class UserDefaultsCoalescing
{
public:
    static constexpr int kDelayMs = 500;

    static void coalesceKey(const QString &key);
    // Writes every change still waiting, in every domain.
    static void flushAll();
};

} // namespace platform
