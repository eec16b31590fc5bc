/*
 * Fetches the deployment's announcements feed over HTTP and turns the reply into a banner or a
 * list of texts. fetchIfDue decides whether a fetch may start, fetchAndShow sends it, and
 * finishFetch parses the reply and puts up the banner. fetchAll takes the same request limits and
 * the same parser but hands the whole list to its callback. Both share one client, created by
 * whichever fetch comes first and owned by the check, which is why a reply handler can use the
 * check directly. A failure travels as a text, and an empty text means success.
 */
#include "qstouch/Classes/Shell/VLQSAnnouncementsCheck.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Deployment.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/Network/HttpClient.h"
#include "qstouch/Classes/Shell/VLQSAnnouncementBanner.h"
#include "qstouch/Classes/Shell/VLQSNotificationsController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

const QString VLQSAnnouncementsCheck::kFeedDeploymentKey = QStringLiteral("AnnouncementsURL");

namespace {

// A feed that does not answer must not keep its connection for the whole session.
constexpr int kTransferTimeoutMs = 30000;
// A feed is a few announcements; a server that keeps sending must not fill the memory.
constexpr qint64 kMaxReplyBytes = 1 << 20;

} // namespace

VLQSAnnouncementsCheck::VLQSAnnouncementsCheck() = default;

// Fetches still under way end with the client, without reaching a check that is gone.
VLQSAnnouncementsCheck::~VLQSAnnouncementsCheck() = default;

namespace {

// Both ways of fetching build their request here, so the time and size limits hold for the banner
// and for the list alike.
platform::HttpClient::Request feedRequest(const QUrl &feed)
{
    platform::HttpClient::Request request;
    request.url = feed;
    request.transferTimeoutMs = kTransferTimeoutMs;
    request.maxReplyBytes = kMaxReplyBytes;
    request.headers = {{"Accept", "application/json"}};
    return request;
}

} // namespace

std::optional<QUrl> VLQSAnnouncementsCheck::feedURL()
{
    const QString text = platform::Deployment::value(kFeedDeploymentKey).toString().trimmed();
    // An absent or blank value switches the service off without a log line; a value that is
    // present but unusable is logged below.
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        platform::SystemLog::write(
            QStringLiteral("Announcements off: the deployment's %1 is not an http or https address")
                .arg(kFeedDeploymentKey));
        return std::nullopt;
    }
    return url;
}

std::optional<QString> VLQSAnnouncementsCheck::announcementFromFeed(const QByteArray &json, QString *error)
{
    // None has two meanings here, a refused feed and a valid feed without texts; the error text,
    // empty in the second case, tells them apart.
    const std::optional<QStringList> entries = announcementsFromFeed(json, error);
    if (!entries || entries->isEmpty())
        return std::nullopt;
    return entries->constFirst();
}

std::optional<QStringList> VLQSAnnouncementsCheck::announcementsFromFeed(const QByteArray &json, QString *error)
{
    // Gives each refusal one exit: the reason goes to the caller when one was asked for, and the
    // result is none.
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Cleared first because finishFetch and fetchAll judge the outcome by whether this text is
    // empty, so a reason from before must not survive a good parse.
    if (error)
        error->clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset));
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));
    // A missing key gives an undefined value, which is no array, so {} is refused while
    // {"announcements": []} is accepted and gives an empty list.
    const QJsonValue announcements = document.object().value(QLatin1String("announcements"));
    if (!announcements.isArray())
        return fail(QStringLiteral("\"announcements\" is not a list"));
    QStringList entries;
    for (const QJsonValue &entry : announcements.toArray()) {
        // An entry of the wrong kind converts to an empty object and then to an empty text, so it
        // is skipped and does not spoil the feed. From [{"text": " "}, 7, {"text": " Hi "}] the
        // result is the single entry "Hi".
        const QString text = entry.toObject().value(QLatin1String("text")).toString().trimmed();
        if (!text.isEmpty())
            entries << text;
    }
    return entries;
}

void VLQSAnnouncementsCheck::fetchAll(
    const QUrl &feed, std::function<void(const QStringList &entries, const QString &failure)> done)
{
    if (!m_client)
        m_client = std::make_unique<platform::HttpClient>();
    const platform::HttpClient::Request request = feedRequest(feed);
    // The handler captures just the callback, as the parser is static and nothing of the check is
    // needed when the reply arrives.
    m_client->get(request, [done = std::move(done)](const platform::HttpClient::Response &response) {
        QString failure;
        // Any status other than 0 and 200 is a failure by itself, so a 204 or 404 is reported by
        // number and its body is not parsed. With 0 or 200 the client's own error text decides.
        if (response.status != 0 && response.status != 200)
            failure = QStringLiteral("HTTP status %1").arg(response.status);
        else if (!response.error.isEmpty())
            failure = response.error;
        std::optional<QStringList> entries;
        // The parser writes its refusal into the same text, so transport and format failures reach
        // the callback in one form.
        if (failure.isEmpty())
            entries = announcementsFromFeed(response.body, &failure);
        // The callback must be set, since it is called without a test. An empty list with an empty
        // failure means the feed was good and held no texts.
        done(entries.value_or(QStringList()), failure);
    });
}

bool VLQSAnnouncementsCheck::fetchIfDue(QWidget *host, std::function<void()> completion)
{
    // Without a feed the service is off, and the day is not used up.
    const std::optional<QUrl> feed = feedURL();
    if (!feed || !VLQSNotificationsController::shouldFetchNotifications())
        return false;
    fetchAndShow(*feed, host, std::move(completion));
    return true;
}

void VLQSAnnouncementsCheck::fetchAndShow(const QUrl &feed, QWidget *host, std::function<void()> completion)
{
    if (!m_client)
        m_client = std::make_unique<platform::HttpClient>();
    const platform::HttpClient::Request request = feedRequest(feed);
    // The window may close while the request is under way; the pointer then reads null and the
    // reply is still processed, but no banner is made.
    const QPointer<QWidget> guardedHost(host);
    // The client is the check's: a check that goes away takes its unanswered fetches with it.
    m_client->get(request,
        [this, guardedHost, completion = std::move(completion)](const platform::HttpClient::Response &response) {
            // The status alone when the server answered: the reply's own text names the address.
            QString failure;
            if (response.status != 0 && response.status != 200)
                failure = QStringLiteral("HTTP status %1").arg(response.status);
            else if (!response.error.isEmpty())
                failure = response.error;
            // The host is read when the reply arrives, not when the request was sent. Finishing
            // comes before the completion, so a completion that asks for the banner sees the
            // result of this fetch.
            finishFetch(failure.isEmpty() ? response.body : QByteArray(), failure, guardedHost.data());
            if (completion)
                completion();
        });
}

void VLQSAnnouncementsCheck::finishFetch(const QByteArray &body, const QString &failure, QWidget *host)
{
    std::optional<QString> announcement;
    if (!failure.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("Announcements not fetched: %1").arg(failure));
    } else {
        QString error;
        announcement = announcementFromFeed(body, &error);
        // A feed that is valid but has no text leaves the error empty, so it shows nothing and
        // logs nothing.
        if (!error.isEmpty())
            platform::SystemLog::write(QStringLiteral("Announcements feed refused: %1").arg(error));
    }
    if (announcement && host) {
        // The previous banner is dismissed before its pointer is overwritten; afterwards the check
        // could no longer reach it.
        if (m_banner)
            m_banner->dismiss();
        m_banner = new VLQSAnnouncementBanner(*announcement, host);
    }
    // The timer holds this banner and not the check: it works after the check is gone, does
    // nothing if the banner is gone, and leaves a banner from a later fetch to its own timer. The
    // delay is 15.0 * 1000 = 15000 ms.
    const QPointer<VLQSAnnouncementBanner> banner = m_banner;
    platform::DispatchQueue::main().after(std::chrono::milliseconds(qint64(kBannerSeconds * 1000)), [banner] {
        if (banner)
            banner->dismiss();
    });
}
