#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Expansion/VLQSURLCoding.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/AttributedStringArchive.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/SearchBar.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/WebView.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTimer>

#include <chrono>

using platform::AttributedString;
using platform::Pasteboard;
using platform::Range;
using platform::SystemLog;

const QString VLQSDelegateController::fillPasteboardName = QStringLiteral("com.veltoworks.qstouch.filled");
const QString VLQSDelegateController::plainTextFillType = QStringLiteral("com.veltoworks.plainText");
const QString VLQSDelegateController::formattedTextFillType = QStringLiteral("com.veltoworks.formattedText");

namespace {

const QString kInternalScheme = QStringLiteral("qstouch-xc");
const QString kTokenKey = QStringLiteral("token");
// Requests whose answer never came are forgotten beyond this many.
constexpr qsizetype kMaximumPendingTokens = 16;

bool systemBelow7()
{
    return platform::Device::compareVersions(platform::Device::systemVersion(), QStringLiteral("7.0")) < 0;
}

qint64 integerValue(const QVariantMap &parameters, const QString &key)
{
    return parameters.value(key).toString().toLongLong();
}

// A JavaScript string literal: no character of the text can end it or start script of its own.
QString jsStringLiteral(const QString &text)
{
    QString literal = QStringLiteral("\"");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\')
            literal += QLatin1Char('\\') + c;
        else if (u < 0x20 || u == 0x2028 || u == 0x2029 || u == u'<' || u == u'>')
            literal += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            literal += c;
    }
    return literal + QLatin1Char('"');
}

} // namespace

QString VLQSDelegateController::PendingTokens::add()
{
    const quint64 words[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    const QString token = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
    m_tokens.append(token);
    while (m_tokens.size() > kMaximumPendingTokens)
        m_tokens.removeFirst();
    return token;
}

bool VLQSDelegateController::PendingTokens::take(const QString &token)
{
    return !token.isEmpty() && m_tokens.removeOne(token);
}

QVariantMap VLQSDelegateController::parseURLParams(const QString &query)
{
    QVariantMap parameters;
    if (query.isEmpty())
        return parameters;
    for (const QString &piece : query.split(QLatin1Char('&'))) {
        const QStringList parts = piece.split(QLatin1Char('='));
        if (parts.size() != 2)
            continue;
        if (const std::optional<QString> value = createURLDecodedString(parts.at(1)))
            parameters.insert(parts.at(0), *value);
    }
    return parameters;
}

QString VLQSDelegateController::fillReplaceScript(const QString &elementID, const QString &elementName, qint64 location,
    qint64 cursorAdjustment, qint64 selectionLength, const QString &function, const QString &escapedText)
{
    const QString element = !elementID.isEmpty()
        ? QStringLiteral("document.getElementById(%1)").arg(jsStringLiteral(elementID))
        : QStringLiteral("document.getElementsByName(%1)[0]").arg(jsStringLiteral(elementName));
    // One pass: nothing that goes in is read again for placeholders.
    return QStringLiteral("%1(%2, %3, %4, %5, %6, %7);")
        .arg(function, element, QString::number(location), QStringLiteral("0"), QString::number(cursorAdjustment),
            QString::number(selectionLength), jsStringLiteral(escapedText));
}

void VLQSDelegateController::insertFillText(const QString &plainText,
    const std::optional<AttributedString> &formattedText, QObject *into, qint64 location, qint64 cursorAdjustment,
    qint64 selectionLength)
{
    if (!into) {
        SystemLog::write(QStringLiteral("QStouchSDK: Unable to insert filled snippet text in this object"));
        return;
    }
    if (into->dynamicPropertyNames().contains("theUIWebView")) {
        auto *webView = dynamic_cast<ui::WebView *>(into->property("theUIWebView").value<QObject *>());
        const QString elementID = into->property("theElementID").toString();
        const QString elementName = into->property("theElementName").toString();
        if (!webView || (elementID.isEmpty() && elementName.isEmpty())) {
            SystemLog::write(
                QStringLiteral("QStouchSDK: Insufficient information to insert filled text into web view"));
            return;
        }
        const QString script = formattedText
            ? fillReplaceScript(elementID, elementName, location, cursorAdjustment, selectionLength,
                QStringLiteral("VWRKQXReplaceElementHTML"),
                QString::fromLatin1(QUrl::toPercentEncoding(HTMLFromAttributedString(*formattedText))))
            : fillReplaceScript(elementID, elementName, location, cursorAdjustment, selectionLength,
                QStringLiteral("VWRKQXReplaceElement"), QString::fromLatin1(QUrl::toPercentEncoding(plainText)));
        // The page takes the focus back first; nothing runs once the view is gone.
        QTimer::singleShot(std::chrono::milliseconds(50), webView, [webView, script, length = plainText.size()] {
            VLQSLog(QStringLiteral("QSt: JS fill replace: (%1 characters)").arg(length));
            // The replace functions live in the page script's own world, which page scripts cannot reach.
            webView->evaluateIsolatedJavaScript(script, {});
        });
        return;
    }
    const qint64 plainLength = plainText.size();
    if (auto *view = dynamic_cast<ui::TextView *>(into)) {
        location = std::clamp<qint64>(location, 0, view->text().size());
        auto *hook = dynamic_cast<VLQSAttributedTextHook *>(view);
        const auto text = std::make_shared<TextObject>(
            TextObject {hook ? hook->quillSpinnerAttributedString() : view->attributedText(), true});
        const Piece newText = formattedText ? Piece {*formattedText, true} : Piece {AttributedString(plainText), false};
        setTextView(
            *view, text, {location, 0}, Piece {AttributedString(), true}, {location, newText.length()}, newText);
        if (const auto next = m_nextTextView.lock(); next && next->implements(ui::TextViewDelegate::Call::DidChange))
            next->didChange(*view);
        // The caret and selection stay within the text whatever the callback says.
        const qint64 length = view->text().size();
        const qint64 caret = std::clamp<qint64>(location + plainLength - cursorAdjustment, 0, length);
        view->setSelectedRange({caret, std::clamp<qint64>(selectionLength, 0, length - caret)});
        return;
    }
    if (auto *field = dynamic_cast<ui::TextField *>(into)) {
        insertFillTextInField(*field, plainText, formattedText, location, cursorAdjustment, selectionLength);
        return;
    }
    if (auto *bar = dynamic_cast<ui::SearchBar *>(into)) {
        insertFillTextInSearchBar(*bar, plainText, location);
        return;
    }
    if (auto *input = dynamic_cast<ui::TextInput *>(into)) {
        const auto start = input->position(input->beginningOfDocument(), location);
        if (!start)
            return;
        if (const auto empty = input->textRange(*start, *start))
            input->replaceRange(*empty, plainText);
        selectAfterFill(*input, *start, plainLength - cursorAdjustment, selectionLength);
        return;
    }
    SystemLog::write(QStringLiteral("QStouchSDK: Unable to insert filled snippet text in this object"));
}

void VLQSDelegateController::selectAfterFill(
    ui::TextInput &input, const ui::TextPosition &from, qint64 offset, qint64 selectionLength)
{
    const auto caret = input.position(from, offset);
    if (!caret)
        return;
    const auto end = selectionLength < 1 ? caret : input.position(*caret, selectionLength);
    if (!end)
        return;
    if (const auto range = input.textRange(*caret, *end))
        input.setSelectedTextRange(*range);
}

bool VLQSDelegateController::takeFillToken(const QVariantMap &parameters, const QUrl &url)
{
    if (m_fillTokens.take(parameters.value(kTokenKey).toString()))
        return true;
    SystemLog::write(QStringLiteral("QStouchSDK: Ignoring fill completion URL that answers no pending request: %1")
                         .arg(url.toString()));
    return false;
}

namespace {

class DetailedLogQuestion : public ui::AlertViewDelegate
{
public:
    explicit DetailedLogQuestion(std::function<void()> allow)
        : m_allow(std::move(allow))
    { }
    void clickedButton(ui::AlertView &alert, int index) override
    {
        if (index == alert.firstOtherButtonIndex() && m_allow)
            m_allow();
    }

private:
    std::function<void()> m_allow;
};

} // namespace

void VLQSDelegateController::askBeforeDetailedLogging(const std::function<void()> &allow)
{
    m_detailedLogQuestion = std::make_shared<DetailedLogQuestion>(allow);
    ui::AlertView::make(VLQSLocalizedString(QStringLiteral("Turn On Detailed Logging?")),
        VLQSLocalizedString(QStringLiteral("A link asks to turn on detailed logging, which keeps details of your "
                                           "typing and expansions in the log.")),
        m_detailedLogQuestion, VLQSLocalizedString(QStringLiteral("Cancel")),
        {VLQSLocalizedString(QStringLiteral("Turn On"))})
        ->show();
}

bool VLQSDelegateController::handleFillCompletionURL(const QUrl &url)
{
    const QString action = url.path().mid(1);
    const auto delegate = fillDelegate();
    if ((url.scheme() != m_fillCompletionScheme || !delegate) && action != QStringLiteral("VLQSsetlog"))
        return false;
    if (url.host() != QStringLiteral("x-callback-url"))
        return false;
    const QVariantMap parameters = parseURLParams(url.query(QUrl::FullyEncoded));

    if (action == QStringLiteral("VLQSsetlog")) {
        const QString log = parameters.value(QStringLiteral("log")).toString();
        const auto logger = VLQSLogging::logger();
        const bool known
            = log == QStringLiteral("off") || log == QStringLiteral("on") || log == QStringLiteral("detailed");
        if (!known)
            return true;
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
    if (!filled && !canceled && !failed)
        return false;
    // Only an answer to a request this controller sent, and only once: a forged or replayed URL inserts nothing.
    if (!takeFillToken(parameters, url))
        return false;
    const QString textID = parameters.value(QStringLiteral("textID")).toString();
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
            found = fetchFillPBText(&text, &formatted, internal, 0);
        } else {
            const qint64 index = integerValue(parameters, QStringLiteral("PbIndex"));
            found = index >= 0 && fetchFillPBText(&text, &formatted, false, quint64(index));
        }
        if (!found) {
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
    QObject *target = delegate->makeIdentifiedTextObjectFirstResponder(textID, canceled, &location);
    if (target && !text.isEmpty()) {
        insertFillText(text, formatted, target, location, integerValue(parameters, QStringLiteral("cursorPos")),
            integerValue(parameters, QStringLiteral("selLen")));
        playSound();
    }
    clearKeyLog();
    return true;
}

bool VLQSDelegateController::sendFillRequest(const VLQSExpansion::Ptr &expansion, quint64 location)
{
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
    const QString success = QStringLiteral("%1://x-callback-url/VLQSfilled?%2&format=%3&token=%4")
                                .arg(m_fillCompletionScheme, common, QString::number(format), token);
    const QString cancel
        = QStringLiteral("%1://x-callback-url/VLQSfillcanceled?%2&token=%3").arg(m_fillCompletionScheme, common, token);
    const QString error
        = QStringLiteral("%1://x-callback-url/VLQSerror?%2&token=%3").arg(m_fillCompletionScheme, common, token);
    const SnippetPtr &snippet = expansion->theSnippet();
    const QString request
        = QStringLiteral("qstouch-xc://x-callback-url/fillin?x-source=%1&x-success=%2&x-cancel=%3&x-error=%4&snipUID=%5"
                         "&format=%6&abrv=%7")
              .arg(createURLEncodedString(m_clientAppName), createURLEncodedString(success),
                  createURLEncodedString(cancel), createURLEncodedString(error),
                  createURLEncodedString(snippet ? snippet->UIDString() : QString()), QString::number(format),
                  createURLEncodedString(expansion->enteredAbbreviation().value_or(QString())));
    return openRequest(request, QStringLiteral("fill"), m_fillTokens, token);
}

bool VLQSDelegateController::openRequest(
    const QString &request, const QString &kind, PendingTokens &tokens, const QString &token)
{
    VLQSLog(QStringLiteral("QSt: Opening %1 URL: %2").arg(kind, request));
    const bool opened = openURL(QUrl(request, QUrl::StrictMode));
    if (!opened) {
        // No answer can come for a request that never went out.
        tokens.take(token);
        SystemLog::write(QStringLiteral("QStouchSDK: Failed to open %1 URL! %2").arg(kind, request));
    }
    return opened;
}

bool VLQSDelegateController::fetchFillPBText(
    QString *plainText, std::optional<AttributedString> *formattedText, bool isInternal, quint64 generalPbIndex)
{
    const bool named = systemBelow7() || isInternal;
    std::shared_ptr<Pasteboard> namedBoard;
    if (named) {
        namedBoard = Pasteboard::withName(fillPasteboardName, true);
        if (!namedBoard) {
            SystemLog::write(QStringLiteral("QStouchSDK: Fill pasteboard not found."));
            return false;
        }
    }
    Pasteboard &board = named ? *namedBoard : Pasteboard::general();
    const QList<Pasteboard::Item> all = board.items();
    const qsizetype count = all.size();
    // On the general pasteboard the items before the index are the user's own: a result is never read from them.
    const qsizetype first = named ? 0 : qsizetype(std::min<quint64>(generalPbIndex, quint64(count)));
    const QList<Pasteboard::Item> items = all.mid(first);
    bool found = false;
    if (items.isEmpty()) {
        SystemLog::write(QStringLiteral("QStouchSDK: Fill pasteboard %1 had no data")
                             .arg(named ? fillPasteboardName : QStringLiteral("general")));
    } else {
        if (plainText) {
            std::optional<QString> text;
            if (named)
                text = board.string();
            for (qsizetype i = 0; !text && i < items.size(); ++i) {
                const QByteArray data = items.at(i).value(plainTextFillType).toByteArray();
                if (data.isEmpty())
                    continue;
                QStringDecoder decoder(QStringDecoder::Utf8);
                const QString decoded = decoder.decode(data);
                if (!decoder.hasError())
                    text = decoded;
            }
            found = text.has_value();
            *plainText = text.value_or(QString());
            VLQSLogChatty(QStringLiteral("QSt: plain fill pasteboard: %1").arg(loggable(*plainText)));
        }
        if (formattedText) {
            formattedText->reset();
            for (const Pasteboard::Item &item : items) {
                const QByteArray data = item.value(formattedTextFillType).toByteArray();
                if (data.isEmpty())
                    continue;
                if ((*formattedText = platform::AttributedStringArchive::attributedStringWithData(data)))
                    break;
            }
            if (*formattedText)
                VLQSLogChatty(
                    QStringLiteral("QSt: formatted fill pasteboard: %1").arg(loggable((*formattedText)->string())));
        }
    }
    if (!named) {
        // The user's own items come back; an index past the items says nothing about them, so they stay as they are.
        if (generalPbIndex > 0 && generalPbIndex < quint64(count))
            board.setItems(all.mid(0, qsizetype(generalPbIndex)));
        else if (generalPbIndex == 0)
            board.setString(QStringLiteral("Quillspinner touch fill-in"));
    }
    return found;
}

bool VLQSDelegateController::writeFillPBText(
    const QString &plainText, const std::optional<AttributedString> &formattedText, bool isInternal)
{
    QList<Pasteboard::Item> items;
    if (formattedText) {
        platform::Error error;
        const QByteArray archive = platform::AttributedStringArchive::archivedData(*formattedText, &error);
        if (!archive.isEmpty())
            items.append({{formattedTextFillType, archive}});
    }
    items.append({{Pasteboard::PlainTextType, plainText}, {plainTextFillType, plainText.toUtf8()}});
    if (systemBelow7() || isInternal) {
        const auto board = Pasteboard::withName(fillPasteboardName, true);
        if (!board) {
            SystemLog::write(QStringLiteral("QStouchSDK: Fill pasteboard not found."));
            return false;
        }
        board->setPersistent(true);
        if (items.size() == 1) {
            board->setString(plainText);
            return true;
        }
        return board->setItems(items);
    }
    return Pasteboard::general().addItems(items);
}
