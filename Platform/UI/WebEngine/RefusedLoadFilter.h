#pragma once

#include <QUrl>

namespace ui {

// Keeps a refused main-frame navigation's own start and end from the delegate. The engine still runs a refused
// navigation; it reports at most one start and one end for a run of overlapping loads, and queues both, so a
// navigation answered now may belong to a run whose start is still to come. Pure bookkeeping, fed by the view.
class RefusedLoadFilter
{
public:
    enum class Report { Nothing, Start, Finish, Fail };

    void refused(const QUrl &url);
    // An accepted main-frame navigation; Start when its start must be reported now, since the engine reports none
    // for a load that joins a running refused one.
    Report accepted();
    Report started(const QUrl &url);
    Report ended(const QUrl &url, bool succeeded);

private:
    // Refused, its start not seen yet. The refused navigation's start, if the engine reports one, is the next start.
    QUrl m_refusedURL;
    // An accepted navigation came after that refusal: the next start is the run that holds it.
    bool m_acceptedSinceRefusal = false;
    // The run began with a refused navigation (its URL), and whether only that navigation is in it.
    QUrl m_runRefusedURL;
    bool m_refusedRunning = false;
    // The current load's start was reported before the engine's.
    bool m_startReported = false;
};

} // namespace ui
