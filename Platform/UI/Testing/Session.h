#pragma once

#include <QDateTime>

namespace ui::testing {

// One per UI test: fixes the clock (so delays wait for advanceClock) and, at the end, closes every window, drains
// the main queue and puts back the real clock.
class Session
{
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

// Runs Qt events, posted blocks, deferred deletes and zero-delay timers until idle (bounded).
void pumpMainQueue();
// Moves the fixed clock and fires due delayed blocks and timer sources in order, pumping between them.
void advanceClock(double seconds);

} // namespace ui::testing
