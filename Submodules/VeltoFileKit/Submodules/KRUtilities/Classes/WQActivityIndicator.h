#pragma once

#include <QtGlobal>

// Counts the network transfers in progress and shows the application's network-activity indicator while any runs.
// Any thread: the count is atomic and the indicator is set on the main queue from the count it finds there, so the
// last setting always follows the last change of the count.
class WQActivityIndicator
{
public:
    static void enable();
    // A surplus disable leaves the count at 0, so the next enable shows the indicator again.
    static void disable();
    static qint64 count();
};
