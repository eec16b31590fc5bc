#include "Platform/UI/WebEngine/RefusedLoadFilter.h"

#include <utility>

namespace ui {

void RefusedLoadFilter::refused(const QUrl &url)
{
    m_refusedURL = url;
    m_acceptedSinceRefusal = false;
}

RefusedLoadFilter::Report RefusedLoadFilter::accepted()
{
    if (m_refusedRunning) {
        m_refusedRunning = false;
        m_startReported = true;
        return Report::Start;
    }
    if (!m_refusedURL.isEmpty())
        m_acceptedSinceRefusal = true;
    return Report::Nothing;
}

RefusedLoadFilter::Report RefusedLoadFilter::started(const QUrl &url)
{
    // Matched by URL alone, a later load of the refused URL would be taken for the refused one and hidden.
    const bool refusedStart = !m_refusedURL.isEmpty() && url == m_refusedURL && !m_acceptedSinceRefusal;
    m_refusedURL.clear();
    m_acceptedSinceRefusal = false;
    if (refusedStart) {
        m_runRefusedURL = url;
        m_refusedRunning = true;
        return Report::Nothing;
    }
    m_runRefusedURL.clear();
    return std::exchange(m_startReported, false) ? Report::Nothing : Report::Start;
}

RefusedLoadFilter::Report RefusedLoadFilter::ended(const QUrl &url, bool succeeded)
{
    if (std::exchange(m_refusedRunning, false)) {
        m_runRefusedURL.clear();
        return Report::Nothing;
    }
    // A load joined the refused run after the refused one's end was queued: that end comes first, and the load's
    // own start and end follow.
    if (!succeeded && m_startReported && !m_runRefusedURL.isEmpty() && url == m_runRefusedURL) {
        m_runRefusedURL.clear();
        return Report::Nothing;
    }
    // The run is over: whatever it began with, the refused navigation has nothing more to report.
    m_runRefusedURL.clear();
    m_startReported = false;
    return succeeded ? Report::Finish : Report::Fail;
}

} // namespace ui
