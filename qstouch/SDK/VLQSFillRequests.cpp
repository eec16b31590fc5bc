/*
 * Sends fill-in requests out as URLs and turns the URLs that answer them into inserted text.
 * Sending puts a new token into all three callback URLs; the handler takes it from the pending set
 * before acting on an answer. An accepted answer passes through the parameter check and the text
 * fetch, then the host's delegate finds the text object and the controller inserts. The logging
 * command shares the handler but needs neither token nor delegate.
 */
#include "qstouch/SDK/VLQSFillRequests.h"

#include "Common/Expansion/VLQSURLCoding.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/presentation/AlertView.h"

using platform::AttributedString;
using platform::SystemLog;

namespace {

// sendFillRequest spells this scheme out again in its request URL, so a change here does not reach
// it.
const QString kInternalScheme = QStringLiteral("qstouch-xc");
const QString kTokenKey = QStringLiteral("token");

// Decides whether the handler reads the fixed index 0 or the one named in the URL.
bool systemBelow7()
{
    return platform::Device::compareVersions(platform::Device::systemVersion(), QStringLiteral("7.0")) < 0;
}

// A missing, empty or malformed value gives 0, so a caller for whom 0 is a real position must test
// for absence first.
qint64 integerValue(const QVariantMap &parameters, const QString &key)
{
    return parameters.value(key).toString().toLongLong();
}

class DetailedLogQuestion : public ui::AlertViewDelegate
{
public:
    explicit DetailedLogQuestion(std::function<void()> allow)
        : m_allow(std::move(allow))
    { }
    void clickedButton(ui::AlertView &alert, int index) override
    {
        // Cancel leaves logging as it was. The test of m_allow matters because calling an empty
        // std::function throws.
        if (index == alert.firstOtherButtonIndex() && m_allow)
            m_allow();
    }

private:
    std::function<void()> m_allow;
};

} // namespace

VLQSFillRequests::VLQSFillRequests(VLQSDelegateController &controller)
    : m_controller(controller)
{ }

bool VLQSFillRequests::takeFillToken(const QVariantMap &parameters, const QUrl &url)
{
    if (m_fillTokens.take(parameters.value(kTokenKey).toString()))
        return true;
    SystemLog::write(QStringLiteral("QStouchSDK: Ignoring fill completion URL that answers no pending request: %1")
                         .arg(url.toString()));
    return false;
}

void VLQSFillRequests::askBeforeDetailedLogging(const std::function<void()> &allow)
{
    // The member keeps the delegate after this function returns, since the answer can come later.
    // Another question replaces it.
    m_detailedLogQuestion = std::make_shared<DetailedLogQuestion>(allow);
    ui::AlertView::make(VLQSLocalizedString(QStringLiteral("Turn On Detailed Logging?")),
        VLQSLocalizedString(QStringLiteral("A link asks to turn on detailed logging, which keeps details of your "
                                           "typing and expansions in the log.")),
        m_detailedLogQuestion, VLQSLocalizedString(QStringLiteral("Cancel")),
        {VLQSLocalizedString(QStringLiteral("Turn On"))})
        ->show();
}

// True means the URL was dealt with, even if nothing was inserted; false leaves it to the caller.
bool VLQSFillRequests::handleFillCompletionURL(const QUrl &url)
{
    // Drops the leading slash: "/VLQSfilled" becomes "VLQSfilled".
    const QString action = url.path().mid(1);
    // Locked once and held to the end, so the delegate cannot go away between the check below and
    // its use.
    const auto delegate = fillDelegate();
    if ((url.scheme() != m_fillCompletionScheme || !delegate) && action != QStringLiteral("VLQSsetlog"))
        return false;
    if (url.host() != QStringLiteral("x-callback-url"))
        return false;
    // The query stays encoded here, so that a "%26" inside a value is not mistaken for a
    // separator.
    const QVariantMap parameters = VLQSDelegateController::parseURLParams(url.query(QUrl::FullyEncoded));

    if (action == QStringLiteral("VLQSsetlog")) {
        const QString log = parameters.value(QStringLiteral("log")).toString();
        const auto logger = VLQSLogging::logger();
        const bool known
            = log == QStringLiteral("off") || log == QStringLiteral("on") || log == QStringLiteral("detailed");
        if (!known)
            return true;
        // Captures copies because the question may run it after this function has returned. "off"
        // clears both switches, "on" sets only the first, "detailed" sets both.
        const auto apply = [logger, log] {
            logger->setLoggingEnabled(log != QStringLiteral("off"));
            logger->setChattyLoggingEnabled(log == QStringLiteral("detailed"));
            SystemLog::write(QStringLiteral("QStouchSDK: logging set to %1").arg(log));
        };
        // Any link can carry this: detailed logging, which outlives the session, is the user's decision.
        if (log == QStringLiteral("detailed"))
            askBeforeDetailedLogging(apply);
        else
            apply();
        return true;
    }
    const bool filled = action == QStringLiteral("VLQSfilled");
    const bool canceled = action == QStringLiteral("VLQSfillcanceled");
    const bool failed = action == QStringLiteral("VLQSerror");
    // Tested before the token is taken, so an unknown action does not use up a pending request.
    if (!filled && !canceled && !failed)
        return false;
    // Only an answer to a request this controller sent, and only once: a forged or replayed URL inserts nothing.
    if (!takeFillToken(parameters, url))
        return false;
    const QString textID = parameters.value(QStringLiteral("textID")).toString();
    // An absent "loc" has to be caught here: integerValue would make it 0 and the text would go to
    // the start.
    if (textID.isEmpty() || parameters.value(QStringLiteral("loc")).toString().isEmpty()) {
        SystemLog::write(QStringLiteral("QStouchSDK: Bad parameters in fill completion URL: %1").arg(url.toString()));
        return true;
    }
    qint64 location = integerValue(parameters, QStringLiteral("loc"));
    QString text;
    std::optional<AttributedString> formatted;
    if (filled) {
        const bool internal = m_fillCompletionScheme == kInternalScheme;
        bool found = false;
        if (internal || systemBelow7()) {
            found = VLQSDelegateController::fetchFillPBText(&text, &formatted, internal, 0);
        } else {
            const qint64 index = integerValue(parameters, QStringLiteral("PbIndex"));
            // The sign is tested before the cast, which would turn -1 into the largest quint64. A
            // missing PbIndex reads as 0.
            found = index >= 0 && VLQSDelegateController::fetchFillPBText(&text, &formatted, false, quint64(index));
        }
        if (!found) {
            // The error text is inserted where the fill would have gone; resetting `formatted`
            // keeps any fetched formatting from going in with it.
            text = VLQSLocalizedString(QStringLiteral("Error retrieving fill text"));
            formatted.reset();
            SystemLog::write(QStringLiteral("QStouchSDK: Error retrieving fill text"));
        }
    } else if (failed) {
        const QString code = parameters.value(QStringLiteral("error-Code")).toString();
        const QString message = parameters.value(QStringLiteral("errorMessage")).toString();
        SystemLog::write(QStringLiteral("QStouchSDK: Fill error %1: %2").arg(code, message));
        text = VLQSFillFormatSlots(VLQSLocalizedString(QStringLiteral("Fill error %@: %@")), {code, message});
    }
    // Called for cancel and error as well, since the text object must become editable again in
    // each case. It may change `location`, so the insertion has to come after it. A cancel leaves
    // `text` empty and inserts nothing.
    QObject *target = delegate->makeIdentifiedTextObjectFirstResponder(textID, canceled, &location);
    if (target && !text.isEmpty()) {
        m_controller.insertFillText(text, formatted, target, location,
            integerValue(parameters, QStringLiteral("cursorPos")), integerValue(parameters, QStringLiteral("selLen")));
        m_controller.playSound();
    }
    m_controller.clearKeyLog();
    return true;
}

bool VLQSFillRequests::sendFillRequest(const VLQSExpansion::Ptr &expansion, quint64 location)
{
    // The host is asked before a token is added, so a refusal leaves no request pending.
    const auto delegate = fillDelegate();
    const QString textID = expansion->fillTextID();
    if (delegate && !delegate->prepareForFillSwitch(textID))
        return false;
    const unsigned format = expansion->willInsertFormatted() ? 1 : 0;
    // The ids go in encoded so that no character of theirs can change the callback's query.
    const QString token = m_fillTokens.add();
    // Each piece goes in with one pass of arg(): escapes such as "%2C" in what goes in are never taken for places.
    const QString common
        = QStringLiteral("textID=%1&loc=%2").arg(createURLEncodedString(textID), QString::number(location));
    // These URLs are encoded once more as parameters of the request. An "&" in textID is thus
    // "%26" here and "%2526" in the request, and each reader undoes one layer.
    const QString success = QStringLiteral("%1://x-callback-url/VLQSfilled?%2&format=%3&token=%4")
                                .arg(m_fillCompletionScheme, common, QString::number(format), token);
    const QString cancel
        = QStringLiteral("%1://x-callback-url/VLQSfillcanceled?%2&token=%3").arg(m_fillCompletionScheme, common, token);
    const QString error
        = QStringLiteral("%1://x-callback-url/VLQSerror?%2&token=%3").arg(m_fillCompletionScheme, common, token);
    const VLQSDelegateController::SnippetPtr &snippet = expansion->theSnippet();
    const QString request
        = QStringLiteral("qstouch-xc://x-callback-url/fillin?x-source=%1&x-success=%2&x-cancel=%3&x-error=%4&snipUID=%5"
                         "&format=%6&abrv=%7")
              .arg(createURLEncodedString(m_controller.clientAppName()), createURLEncodedString(success),
                  createURLEncodedString(cancel), createURLEncodedString(error),
                  createURLEncodedString(snippet ? snippet->UIDString() : QString()), QString::number(format),
                  createURLEncodedString(expansion->enteredAbbreviation().value_or(QString())));
    return VLQSDelegateController::openRequest(request, QStringLiteral("fill"), m_fillTokens, token);
}
