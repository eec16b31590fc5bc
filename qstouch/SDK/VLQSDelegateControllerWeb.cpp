/*
 * Expands abbreviations typed in web pages. A script is run in each page that finishes loading,
 * and key reports arrive as URLs, which parseKeyReport takes apart. handleWebRequest then adds the
 * key to the key log, looks for an abbreviation and answers with a script call that replaces it in
 * the page. Navigations pass through the same method, but only reports reach the key log. Two
 * members carry an input method's state: one holds back keys while it composes, the other keeps
 * the finished text for the report that delivers it.
 */
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/UI/web/WebView.h"

#include <QFile>
#include <QStringDecoder>
#include <QTimer>
#include <QUrlQuery>

const QString &VLQSUIWebViewJavaScript()
{
    // Read once on first use and kept for the life of the process; a missing resource ends the
    // program.
    static const QString script = [] {
        QFile file(QStringLiteral(":/sdk/VLQSWebViewScript.js"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("The web view script is missing from the SDK's resources");
        return QString::fromUtf8(file.readAll());
    }();
    return script;
}

namespace {

int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    // Marks a character that is no hex digit; percentDecoded relies on the negative value.
    return -1;
}

// Percent-decoding that fails, as the platform's does, on a stray "%" or on bytes that are not UTF-8.
std::optional<QString> percentDecoded(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'%') {
            bytes += text.mid(i, 1).toUtf8();
            continue;
        }
        // Both digits must lie within the text: in "%4", i + 2 equals the size, so decoding fails
        // instead of reading past the end.
        const int high = i + 2 < text.size() ? hexValue(text.at(i + 1)) : -1;
        const int low = high >= 0 ? hexValue(text.at(i + 2)) : -1;
        if (low < 0)
            return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The index then skips the two digits, and the
        // loop steps past the last one.
        bytes += char(high * 16 + low);
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The leading integer of a text, 0 when there is none.
qint64 integerValue(const QString &text)
{
    qsizetype end = 0;
    const QString trimmed = text.trimmed();
    if (end < trimmed.size() && (trimmed.at(end) == u'-' || trimmed.at(end) == u'+'))
        ++end;
    // isDigit() also accepts digits of other scripts, hence the ASCII limit. "12px" gives 12 and
    // "-3" gives -3, while a lone sign or a number too large for 64 bits gives 0.
    while (end < trimmed.size() && trimmed.at(end).isDigit() && trimmed.at(end).unicode() < 128)
        ++end;
    bool ok = false;
    const qint64 value = trimmed.left(end).toLongLong(&ok);
    return ok ? value : 0;
}

QString javaScriptArgument(const QString &text)
{
    // Leaves letters, digits and "-._~": no quote, backslash or line break reaches the script's source.
    return QStringLiteral("\"%1\"").arg(QString::fromLatin1(text.toUtf8().toPercentEncoding()));
}

} // namespace

// The path holds key, key code, caret, target and a formatting mark, in that order.
// "/a/65/12/targetID=q/allowfmt" gives key "a", code 65, caret 12, target "targetID=q" and
// formatting allowed. Parts left off at the end keep the defaults of KeyReport.
VLQSDelegateController::KeyReport VLQSDelegateController::parseKeyReport(const QUrl &url)
{
    KeyReport report;
    // Split before decoding, so that an encoded "/" inside a component stays in it.
    const QString path = url.path(QUrl::FullyEncoded);
    // The component list stays empty, and the caller drops reports with fewer than two components.
    if (!path.startsWith(u'/'))
        return report;
    report.components.append(QStringLiteral("/"));
    // Empty components keep their place (an empty composition); only a closing "/" adds none.
    QStringList parts = path.mid(1).split(u'/');
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    // This is the first of two decodings for the key, which is decoded again below.
    for (const QString &part : parts)
        report.components.append(QUrl::fromPercentEncoding(part.toUtf8()));
    report.secure = QUrlQuery(url).hasQueryItem(QStringLiteral("secure"));
    const QStringList &components = report.components;
    if (components.size() < 2)
        return report;
    const QString &keyPart = components.at(1);
    // "%25" has already become "%" here. A second decoding would reject it as a stray sign, so it
    // is taken as it is.
    if (keyPart == QStringLiteral("%"))
        report.key = keyPart;
    else if (keyPart == QStringLiteral("dot"))
        report.key = QStringLiteral(".");
    else if (keyPart == QStringLiteral("slash"))
        report.key = QStringLiteral("/");
    else if (const std::optional<QString> decoded = percentDecoded(keyPart))
        report.key = *decoded;
    else {
        // The raw text still serves as the key; the flag only makes the caller log the failure.
        report.key = keyPart;
        report.keyUndecodable = true;
    }
    // Here the component after the key is the composed text and not a key code, so keyCode is left
    // alone below. Text that can't be decoded is used as it came.
    if (report.key == QStringLiteral("compositionend")) {
        const QString data = components.size() > 2 ? components.at(2) : QString();
        report.composedText = percentDecoded(data).value_or(data);
    }
    if (components.size() > 2 && !report.composedText)
        report.keyCode = integerValue(components.at(2));
    if (components.size() >= 4)
        report.caretPosition = integerValue(components.at(3));
    if (components.size() >= 5)
        report.target = components.at(4);
    report.allowsFormatting = components.size() > 5 && components.at(5) == QStringLiteral("allowfmt");
    return report;
}

void VLQSDelegateController::didStartLoad(ui::WebView &view)
{
    if (const auto host = m_nextWebView.lock())
        host->didStartLoad(view);
}

void VLQSDelegateController::didFinishLoad(ui::WebView &view)
{
    // The controller is made ready before the script runs, so that reports from the page find it
    // prepared.
    if (expansionEnabled())
        initController();
    view.evaluateIsolatedJavaScript(VLQSUIWebViewJavaScript(), {});
    if (const auto host = m_nextWebView.lock())
        host->didFinishLoad(view);
}

void VLQSDelegateController::didFailLoad(ui::WebView &view, const platform::Error &error)
{
    if (const auto host = m_nextWebView.lock())
        host->didFailLoad(view, error);
}

bool VLQSDelegateController::shouldStartLoad(
    ui::WebView &view, const QUrl &url, bool mainFrame, ui::WebNavigationType type)
{
    // Page scripts can load the report scheme too: only the private transport carries reports.
    return handleWebRequest(view, url, false, mainFrame, type);
}

void VLQSDelegateController::didReceiveReport(ui::WebView &view, const QUrl &url)
{
    handleWebRequest(view, url, true, false, ui::WebNavigationType::Other);
}

// Returns whether the load may go on. A handled report ends with false at each exit, since its URL
// is a message and not a page to show.
bool VLQSDelegateController::handleWebRequest(
    ui::WebView &view, const QUrl &url, bool isReport, bool mainFrame, ui::WebNavigationType type)
{
    bool answer = true;
    bool asked = false;
    const auto host = m_nextWebView.lock();
    const bool reportScheme = url.scheme() == keyReportScheme;
    if (isReport && reportScheme && expansionEnabled() && (loaded() || !triedLoad())) {
        const KeyReport report = parseKeyReport(url);
        // Composed text serves one report only, so it is dropped at each exit; left behind, it
        // would be logged in place of the next key.
        const auto finish = [&] {
            m_webViewInputFromInputMethod.reset();
            answer = false;
        };
        if (report.components.size() < 2) {
            finish();
            return false;
        }
        if (!m_keyLog)
            initController();
        if (report.keyUndecodable)
            VLQSLog(QStringLiteral("QSt: Failed to %-encode key string: %1")
                        .arg(report.secure ? QStringLiteral("(hidden)") : report.components.at(1)));
        const QString &key = report.key;
        // The flag is lowered before it is tested further down, so the report that ends a
        // composition goes on to be logged, while keys reported during it are dropped.
        if (key == QStringLiteral("compositionend")) {
            m_webViewUsingInputMethod = false;
            m_webViewInputFromInputMethod = report.composedText;
        }
        if (key == QStringLiteral("clear")) {
            clearKeyLog();
            VLQSLogChatty(QStringLiteral("QSt: webView clearKeyLog"));
            finish();
            return false;
        }
        if (key == QStringLiteral("compositionstart")) {
            m_webViewUsingInputMethod = true;
            finish();
            return false;
        }
        if (m_webViewUsingInputMethod) {
            finish();
            return false;
        }
        if (report.keyCode == 8 && !m_keyLog->isEmpty()) {
            m_keyLog->chop(1);
            VLQSLogChatty(QStringLiteral("QSt: webView backspace"));
            finish();
            return false;
        }
        const qint64 caret = report.caretPosition;
        if (VLQSLogEnabledChatty()) {
            const QString &typed = m_webViewInputFromInputMethod ? *m_webViewInputFromInputMethod : key;
            const QString shown = key == QStringLiteral(" ") ? QStringLiteral("(SPACE)") : loggable(typed);
            VLQSLogChatty(QStringLiteral("QSt: webView char rcvd: %1 loc: %2 in: %3")
                              .arg(shown)
                              .arg(caret)
                              .arg(report.target.value_or(QStringLiteral("(null)"))));
        }
        // Finished composed text enters the log whole, in place of the key name "compositionend".
        if (!m_webViewInputFromInputMethod)
            m_keyLog->append(key);
        else if (m_keyLog->isEmpty())
            *m_keyLog = *m_webViewInputFromInputMethod;
        else
            m_keyLog->append(*m_webViewInputFromInputMethod);

        const bool immediately = VLQSSnippetsController::snippetsController()->expansionMode() == 0;
        const auto trimLog = [&] {
            // Keeps only the newest characters, up to the search window.
            if (m_keyLog->size() > maximumSearchWindow)
                m_keyLog->remove(0, m_keyLog->size() - maximumSearchWindow);
            finish();
        };
        // Outside mode 0 a finished composition stops here as well, because its key is
        // "compositionend" and not a space.
        if (!immediately && key != QStringLiteral(" ")) {
            trimLog();
            return false;
        }
        // As in followTyped, the space that set off the lookup is taken off first and put back if
        // nothing is found.
        if (!immediately && m_keyLog->size() > 1)
            m_keyLog->chop(1);

        // The text object names the element again for a later fill-in; it lives as long as the view.
        QObject *textObject = nullptr;
        if (report.target) {
            textObject = new QObject(&view);
            textObject->setProperty(
                VLQSkWebView.toUtf8().constData(), QVariant::fromValue(static_cast<QObject *>(&view)));
            // Splits at the first "=", so the value may hold further ones; a target without "="
            // leaves only the view recorded.
            const qsizetype equals = report.target->indexOf(u'=');
            if (equals >= 0) {
                const QString name = report.target->left(equals);
                const QString value = QUrl::fromPercentEncoding(report.target->mid(equals + 1).toUtf8());
                if (name == QStringLiteral("targetID"))
                    textObject->setProperty(VLQSkElementID.toUtf8().constData(), value);
                else if (name == QStringLiteral("targetName"))
                    textObject->setProperty(VLQSkElementName.toUtf8().constData(), value);
            }
        }
        const VLQSExpansion::Ptr expansion = handleAbbreviation(*m_keyLog, textObject);
        const bool hasFillins = expansion && expansion->fillFieldInfo() && !expansion->fillFieldInfo()->isEmpty();
        // Only a fill-in needs the element again, so otherwise the object goes now and doesn't
        // pile up under the view with each lookup.
        if (textObject && !hasFillins)
            textObject->deleteLater();
        if (!expansion) {
            if (!immediately)
                m_keyLog->append(u' ');
            trimLog();
            return false;
        }
        if (host) {
            m_isAttemptingToExpandText = true;
            answer = host->shouldStartLoad(view, url, mainFrame, type);
            m_isAttemptingToExpandText = false;
            asked = true;
            // A refusal leaves the page as typed, and the key log is trimmed but not cleared.
            if (!answer) {
                trimLog();
                return false;
            }
        }
        const bool formattingAllowed = report.allowsFormatting && !m_expandPlainTextOnly;
        expansion->setWillInsertFormatted(formattingAllowed && expansion->formattedText().has_value());
        // Characters to replace before the caret: "brb" and its space give 4, and immediate mode
        // gives 3.
        const qint64 n = expansion->enteredAbbreviation().value_or(QString()).size() + (immediately ? 0 : 1);
        // Length of the composed text, or 0 when the report came from an ordinary key.
        const qint64 m = m_webViewInputFromInputMethod ? m_webViewInputFromInputMethod->size() : 0;
        QString replacement;
        QString call;
        if (expansion->willInsertFormatted() && !hasFillins) {
            replacement = HTMLFromAttributedString(*expansion->formattedText());
            call = QStringLiteral("VWRKQXReplaceHTML");
        } else {
            // With fill-ins an empty text is sent, which takes the abbreviation out and leaves its
            // place for the filled result.
            replacement = hasFillins ? QString() : expansion->plainText().value_or(QString());
            call = QStringLiteral("VWRKQXReplace");
        }
        const qsizetype strokes = hasFillins ? 0 : expansion->cursorPosStrokes();
        const qsizetype selection = hasFillins ? 0 : expansion->selRangeLength();
        // Caret 12, "brb" with a space and the expansion "on my way" give VWRKQXReplace(12, 4, 0,
        // 0, "on%20my%20way", 0).
        const auto callWith = [&](const QString &argument) {
            // Joined, not arg()'d: the escaped text holds "%" followed by digits.
            return call
                + QStringLiteral("(%1, %2, %3, %4, ").arg(caret).arg(n).arg(quint64(strokes)).arg(quint64(selection))
                + argument + QStringLiteral(", ") + QString::number(m) + u')';
        };
        const QString script = callWith(javaScriptArgument(replacement));
        // For a secure field the log line gets the length in place of the replacement text.
        VLQSLog(QStringLiteral("QSt: JS replace: %1")
                    .arg(report.secure ? callWith(QStringLiteral("(%1 characters)").arg(replacement.size())) : script));
        view.evaluateIsolatedJavaScript(script, {});
        clearKeyLog();
        if (hasFillins) {
            // The place where the abbreviation began: caret 12 and n 4 give 8, or 7 after composed
            // text. It is held at 0 or above because the result is unsigned.
            const quint64 location = quint64(std::max<qint64>(0, caret - n - (m > 0 ? 1 : 0)));
            // The request waits until this handler has returned to the event loop. With the view
            // as context the timer is dropped if the view goes first, and alive covers the
            // controller.
            QTimer::singleShot(0, &view, [this, alive = std::weak_ptr<bool>(m_alive), expansion, location] {
                if (!alive.lock())
                    return;
                if (!sendFillRequest(expansion, location))
                    VLQSLog(QStringLiteral("QStouchSDK: Fill canceled or could not send request"));
            });
        } else {
            playSound();
        }
        trimLog();
        return false;
    }
    // Reached by navigations and by reports that weren't handled, for example while expansion is
    // off; without a host the answer stays true.
    if (!asked && host)
        answer = host->shouldStartLoad(view, url, mainFrame, type);
    // The scheme never loads, handled or not.
    return reportScheme ? false : answer;
}
