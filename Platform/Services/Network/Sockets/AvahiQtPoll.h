#pragma once

#include <avahi-common/watch.h>

// Avahi's main loop on Qt's: descriptors through QSocketNotifier, timeouts through QTimer, on the thread that made
// it. Lives as long as the Avahi objects that use it.
class AvahiQtPoll
{
public:
    AvahiQtPoll();
    const AvahiPoll *poll() const { return &m_poll; }

private:
    AvahiPoll m_poll {};
};
