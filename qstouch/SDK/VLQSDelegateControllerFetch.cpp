/*
 * Fetches the snippet library from another application by a round trip of URLs. getSnippets opens
 * a request that carries callback URLs and a one-time token, and handleGetSnippetsURL takes the
 * answer, checks scheme, host, action and token in that order, then moves the library from the
 * general pasteboard to the host's file and reloads the store. The getSnippetsScheme must be set
 * first, since it both builds the callbacks and recognises them. What other applications can open
 * is asked through one process-wide record, which also holds the replaceable opener, so all
 * controllers share it.
 */
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Expansion/VLQSURLCoding.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSV4SettingsReader.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/Services/System/UrlOpener.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

using platform::Pasteboard;
using platform::SystemLog;

// The item of this type holds the library itself as UTF-8 text; it directly follows the date item
// in a fetch answer.
const QString VLQSDelegateController::settingsPasteboardType = QStringLiteral("com.veltoworks.qstouch.settings");
// The item of this type holds the library's modification date as a keyed archive, not as text.
const QString VLQSDelegateController::settingsUpdatedPasteboardType
    = QStringLiteral("com.veltoworks.qstouch.settings-updated");

namespace {

const QString kURLErrorDomain = QStringLiteral("NSURLErrorDomain");
// Stands bare for success and as the prefix of the "canceled" and "error" actions, so the request
// and the answer handler must both build on it.
const QString kFetchAction = QStringLiteral("QuillspinnerSettings");

// The two installed flags mean something only once checkedForQS2 is true; before that their false
// is just the initial value.
struct Probes
{
    bool checkedForQS2 = false;
    bool QS2appearsInstalled = false;
    bool QS2_3appearsInstalled = false;
    VLQSDelegateController::URLOpener opener;
};

Probes &probes()
{
    static Probes value;
    return value;
}

// Falls back to the platform when no replacement is set. The two opener functions are tested
// separately, so replacing just canOpenURL leaves openURL going to the desktop.
bool canOpen(const QString &url)
{
    const Probes &state = probes();
    return state.opener.canOpenURL ? state.opener.canOpenURL(QUrl(url)) : platform::UrlOpener::canOpenURL(QUrl(url));
}

platform::Error fetchError(const QString &description)
{
    return snippetsError(VLQSSCErrorFetchFailed, {.desc = description});
}

// Why the text is no library the store could load, or a null error. Reading sets the process's ignore-case
// mode from the text: a text that fails gives the mode back.
platform::Error libraryReadError(const QString &text)
{
    // Has to be saved before the reader runs, because the reader may already have changed the mode
    // by the time it reports an error.
    const bool ignoresCase = VLQSSnippet::globalAbbreviationModeIgnoresCase();
    // Starts as a failure, so a reader that never calls back counts as unreadable text and not as
    // success.
    platform::Error error = snippetsError(VLQSSCErrorReadFailed);
    VLQSV4SettingsReader().processFileWrappers({{kVLQSV4BlobName, text.toUtf8()}},
        [&error](const auto &, const auto &, const auto &, const platform::Error &readError) { error = readError; });
    if (!error.isNull())
        VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(ignoresCase);
    return error;
}

} // namespace

bool VLQSDelegateController::probe(bool fillins)
{
    Probes &state = probes();
    // Both schemes are asked together at the first question and the answers kept, so an
    // application installed later goes unnoticed until the record is reset.
    if (!state.checkedForQS2) {
        state.checkedForQS2 = true;
        state.QS2appearsInstalled = canOpen(QStringLiteral("qstouch-xc://"));
        state.QS2_3appearsInstalled = canOpen(QStringLiteral("qstouch-settings://"));
    }
    return fillins ? state.QS2appearsInstalled : state.QS2_3appearsInstalled;
}

void VLQSDelegateController::setURLOpenerForTesting(URLOpener opener)
{
    // Replacing the whole record also clears the remembered answers, which came from the previous
    // opener.
    probes() = Probes {false, false, false, std::move(opener)};
}

bool VLQSDelegateController::openURL(const QUrl &url)
{
    const Probes &state = probes();
    return state.opener.openURL ? state.opener.openURL(url) : platform::UrlOpener::openURL(url);
}

bool VLQSDelegateController::isQuillspinnerTouchInstalled()
{
    // Asked anew at each call, unlike the two remembered probes below.
    return canOpen(QStringLiteral("qstouch://"));
}

bool VLQSDelegateController::quillSpinnerTouchSupportsFillins()
{
    return probe(true);
}

bool VLQSDelegateController::quillSpinnerTouchHasGetSnippetsCallbackURL()
{
    return probe(false);
}

bool VLQSDelegateController::getSnippets()
{
    if (m_getSnippetsScheme.isEmpty()) {
        SystemLog::write(QStringLiteral("No getSnippetsScheme set! How will the settings ever come back to your app?"));
        return false;
    }
    // Only an answer carrying this token is taken: anything else could plant a library.
    const QString token = m_fetchTokens.add();
    const auto callback = [&](const QString &suffix) {
        return createURLEncodedString(
            QStringLiteral("%1://x-callback-url/%2%3?token=%4").arg(m_getSnippetsScheme, kFetchAction, suffix, token));
    };
    // All six values go in through a single arg call. Chained calls would search the inserted text
    // again and take an encoded "%3A" for the place marker %3.
    const QString request
        = QStringLiteral("qstouch-settings://x-callback-url/fetch?x-source=%1&x-success=%2&x-cancel=%3&x-error=%4"
                         "&vers=%5&min=%6")
              .arg(createURLEncodedString(
                       m_clientAppName.isEmpty() ? QStringLiteral("Quillspinner SDK app") : m_clientAppName),
                  callback(QString()), callback(QStringLiteral("canceled")), callback(QStringLiteral("error")),
                  QStringLiteral("1"), QStringLiteral("1"));
    return openRequest(request, QStringLiteral("fetch"), m_fetchTokens, token);
}

// True means the answer was ours and has been dealt with, not that a library arrived: a reported
// error or unusable pasteboard also gives true, with `error` set. A cancel gives true with
// `cancelFlag` set and no error.
bool VLQSDelegateController::handleGetSnippetsURL(const QUrl &url, platform::Error *error, bool *cancelFlag)
{
    if (error)
        *error = {};
    if (cancelFlag)
        *cancelFlag = false;
    // Drops the leading "/" of the path, so "/QuillspinnerSettingserror" becomes
    // "QuillspinnerSettingserror".
    const QString action = url.path().mid(1);
    const auto refuse = [&](qint32 code, const QString &description) {
        SystemLog::write(QStringLiteral("Cannot handleGetSnippetsURL: %1").arg(description));
        platform::Error::set(error, platform::Error(kURLErrorDomain, code, description));
        return false;
    };
    if (url.scheme() != m_getSnippetsScheme)
        return refuse(-1002,
            QStringLiteral("URL scheme '%1' does not match getSnippetsScheme '%2'")
                .arg(url.scheme(), m_getSnippetsScheme));
    if (url.host() != QStringLiteral("x-callback-url"))
        return refuse(-1003, QStringLiteral("URL host '%1' is not x-callback-url").arg(url.host()));
    if (!action.startsWith(kFetchAction))
        return refuse(
            -1008, QStringLiteral("x-callback-url action '%1' does not match QuillspinnerSettings").arg(action));
    const bool success = action == kFetchAction;
    const bool canceled = action == kFetchAction + QStringLiteral("canceled");
    const bool failed = action == kFetchAction + QStringLiteral("error");
    // A known prefix with some other suffix is left to the caller: false, with `error` still
    // cleared and the token still pending.
    if (!success && !canceled && !failed)
        return false;
    // The query is passed on still encoded, as parseURLParams decodes the pairs itself; decoding
    // first would let an "&" inside a value split it.
    const QVariantMap parameters = parseURLParams(url.query(QUrl::FullyEncoded));
    // Taken before the three outcomes part, so a cancel or an error uses up the token too and a
    // repeated answer is refused.
    if (!m_fetchTokens.take(parameters.value(QStringLiteral("token")).toString())) {
        SystemLog::write(QStringLiteral("QStouchSDK: Ignoring a settings answer that no pending fetch asked for"));
        platform::Error::set(error, fetchError(QStringLiteral("No settings fetch is pending.")));
        return false;
    }

    if (canceled) {
        VLQSLog(QStringLiteral("QSt: User canceled fetching settings"));
        if (cancelFlag)
            *cancelFlag = true;
        return true;
    }
    if (failed) {
        const qint64 code = parameters.value(QStringLiteral("error-Code")).toString().toLongLong();
        const QString message = parameters.value(QStringLiteral("errorMessage")).toString();
        SystemLog::write(QStringLiteral("QSt: Error fetching settings: %1 - %2").arg(code).arg(message));
        platform::Error::set(error, fetchError(QStringLiteral("Error %1: %2").arg(code).arg(message)));
        return true;
    }

    // A missing or non-numeric index reads as 0, the first item.
    const qint64 index = parameters.value(QStringLiteral("settingsPBindex")).toString().toLongLong();
    Pasteboard &board = Pasteboard::general();
    const QList<Pasteboard::Item> items = board.items();
    if (index < 0 || items.size() < index + 2) {
        platform::Error::set(error, fetchError(QStringLiteral("Pasteboard item count too small.")));
        return true;
    }
    // The answer is a pair of neighbouring items: with index 3 the date is item 3 and the text
    // item 4, so the board must hold at least five.
    const QVariant date = platform::KeyedUnarchiver::unarchivedObjectWithData(
        items.at(index).value(settingsUpdatedPasteboardType).toByteArray());
    const QVariant textData = items.at(index + 1).value(settingsPasteboardType);
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding happens on conversion to QString, so hasError tells something only after this line.
    const QString text = decoder.decode(textData.toByteArray());
    if (date.typeId() != QMetaType::QDateTime || !textData.isValid() || decoder.hasError()) {
        platform::Error::set(error, fetchError(QStringLiteral("Settings not found on pasteboard.")));
        return true;
    }
    // Read as the reload will, before anything is replaced: text that is no library leaves the copy, the store
    // and the pasteboard.
    platform::Error readError = libraryReadError(text);
    if (!readError.isNull()) {
        SystemLog::write(
            QStringLiteral("QStouchSDK: Settings on pasteboard are unreadable: %1").arg(readError.description()));
        platform::Error::set(error, fetchError(QStringLiteral("Settings on pasteboard are unreadable.")));
        return true;
    }
    // An archived date can have the right type and still be invalid; the file is then written
    // without a date.
    const QDateTime modDate = date.toDateTime();
    if (!VLQSSnippetsController::snippetsController()->writeSettingsToFile(
            text, modDate.isValid() ? std::optional<QDateTime>(modDate) : std::nullopt)) {
        platform::Error::set(error, fetchError(QStringLiteral("Settings could not be written.")));
        return true;
    }
    // Removes the answer only after the file is written, so a failed write leaves it on the board.
    // Index 3 keeps items 0 to 2 and drops the rest; index 0 has nothing to keep, and a short text
    // takes the place of the library.
    if (index > 0)
        board.setItems(items.mid(0, index));
    else
        board.setString(QStringLiteral("Quillspinner touch"));
    // Comes last because the reload reads the file just written.
    loadLibrary(true);
    return true;
}

// The stored copies are overwritten from system version 7.0 on, while the store in memory is
// cleared on every version. Being static, it leaves each controller's pending tokens and load
// state as they are.
void VLQSDelegateController::clearSharedSnippets()
{
    const auto store = VLQSSnippetsController::snippetsController();
    if (platform::Device::compareVersions(platform::Device::systemVersion(), QStringLiteral("7.0")) >= 0) {
        store->writeSettingsToPasteboard(QString(""), std::nullopt);
        store->writeSettingsToFile(QString(""), std::nullopt);
    }
    // The clearing runs through the store's exclusive call, keeping it apart from other work on
    // the library.
    store->exclusive([store] { store->clearSettings(); });
}
