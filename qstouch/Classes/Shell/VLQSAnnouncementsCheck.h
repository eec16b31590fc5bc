#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class VLQSAnnouncementBanner;

namespace platform {
class HttpClient;
}

// The launch's announcements: at most once a day, the deployment's feed is fetched and its announcement shown as a
// banner over the window, which goes 15 s after the fetch ends. Without a feed address nothing is fetched.
//
// The feed is a JSON object: {"announcements": [{"text": "..."}, ...]}; the first entry with a non-empty text is
// shown. Main thread.
class VLQSAnnouncementsCheck
{
public:
    // The deployment value holding the feed's http or https address.
    static const QString kFeedDeploymentKey; // "AnnouncementsURL"
    static constexpr double kBannerSeconds = 15.0;

    VLQSAnnouncementsCheck();
    ~VLQSAnnouncementsCheck();
    VLQSAnnouncementsCheck(const VLQSAnnouncementsCheck &) = delete;
    VLQSAnnouncementsCheck &operator=(const VLQSAnnouncementsCheck &) = delete;

    // The deployment's feed address; none when absent or not an http or https URL (logged).
    static std::optional<QUrl> feedURL();
    // The announcement a feed holds: none when it holds none; an error (in `error`) when it is not such a feed.
    static std::optional<QString> announcementFromFeed(const QByteArray &json, QString *error = nullptr);
    // Every entry of a feed with a non-empty text, in order; none with `error` set when it is not such a feed.
    static std::optional<QStringList> announcementsFromFeed(const QByteArray &json, QString *error = nullptr);
    // Fetches the feed for the list of notifications: `done` gets its entries, or the reason there are none.
    void fetchAll(const QUrl &feed, std::function<void(const QStringList &entries, const QString &failure)> done);

    // With a feed address and VLQSNotificationsController's consent, fetchAndShow over `host` (the window's overlay
    // layer); true when a fetch started, and then `completion` runs as fetchAndShow's does.
    bool fetchIfDue(QWidget *host, std::function<void()> completion = {});
    // Fetches the feed and shows its announcement over `host`; `completion` runs when the fetch has ended, after
    // the banner's dismissal was scheduled, whether or not one shows. A failed fetch is logged and shows nothing.
    void fetchAndShow(const QUrl &feed, QWidget *host, std::function<void()> completion = {});

    // The banner on screen, if any.
    VLQSAnnouncementBanner *banner() const { return m_banner; }

private:
    void finishFetch(const QByteArray &body, const QString &failure, QWidget *host);

    std::unique_ptr<platform::HttpClient> m_client;
    QPointer<VLQSAnnouncementBanner> m_banner;
};
