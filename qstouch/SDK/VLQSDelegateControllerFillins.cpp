/*
 * Carries a snippet's fill-in form from request to inserted text. Requests and completion URLs are
 * handed to m_fillRequests, and PendingTokens remembers which answers are still awaited. The
 * filled text itself travels by pasteboard: writeFillPBText puts it there and fetchFillPBText
 * reads it and tidies up. Both use the named board for internal fills and on systems below 7.0,
 * and the general board otherwise, so the two sides must agree on isInternal. insertFillText
 * finally puts the result into the web element, text view, field or search bar it is given.
 */
#include "qstouch/SDK/VLQSDelegateController.h"

#include "qstouch/SDK/VLQSFillRequests.h"

#include "Common/Expansion/VLQSURLCoding.h"
#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Text/AttributedStringArchive.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/views/SearchBar.h"
#include "Platform/UI/web/WebView.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTimer>

#include <chrono>

using platform::AttributedString;
using platform::Pasteboard;
using platform::Range;
using platform::SystemLog;

// Writer and reader of a fill must use the same board name and type names, or the result is not
// found.
const QString VLQSDelegateController::fillPasteboardName = QStringLiteral("com.veltoworks.qstouch.filled");
const QString VLQSDelegateController::plainTextFillType = QStringLiteral("com.veltoworks.plainText");
const QString VLQSDelegateController::formattedTextFillType = QStringLiteral("com.veltoworks.formattedText");

namespace {

// Requests whose answer never came are forgotten beyond this many.
constexpr qsizetype kMaximumPendingTokens = 16;

bool systemBelow7()
{
    return platform::Device::compareVersions(platform::Device::systemVersion(), QStringLiteral("7.0")) < 0;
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

// This method and those down to sendFillRequest pass straight through to m_fillRequests, which
// holds their state and must be set before any of them is called.
const QString &VLQSDelegateController::fillCompletionScheme() const
{
    return m_fillRequests->fillCompletionScheme();
}

void VLQSDelegateController::setFillCompletionScheme(const QString &scheme)
{
    m_fillRequests->setFillCompletionScheme(scheme);
}

// Taken as a weak pointer, so the controller does not keep the delegate alive; its owner has to.
void VLQSDelegateController::setFillDelegate(std::weak_ptr<VLQSFillDelegate> delegate)
{
    m_fillRequests->setFillDelegate(std::move(delegate));
}

std::shared_ptr<VLQSFillDelegate> VLQSDelegateController::fillDelegate() const
{
    return m_fillRequests->fillDelegate();
}

bool VLQSDelegateController::handleFillCompletionURL(const QUrl &url)
{
    return m_fillRequests->handleFillCompletionURL(url);
}

bool VLQSDelegateController::sendFillRequest(const VLQSExpansion::Ptr &expansion, quint64 location)
{
    return m_fillRequests->sendFillRequest(expansion, location);
}

// Makes a token of two 64-bit words from the system's random source, written as 32 hex digits, and
// remembers it until take removes it.
QString VLQSDelegateController::PendingTokens::add()
{
    const quint64 words[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    const QString token = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
    m_tokens.append(token);
    // The oldest token goes first. With 16 waiting, a seventeenth pushes out the first, and an
    // answer carrying that one is then refused by take.
    while (m_tokens.size() > kMaximumPendingTokens)
        m_tokens.removeFirst();
    return token;
}

// A token is good for one answer: a match is removed, so taking it a second time returns false. An
// empty token never matches.
bool VLQSDelegateController::PendingTokens::take(const QString &token)
{
    return !token.isEmpty() && m_tokens.removeOne(token);
}

// Splits a query into decoded values. Pieces without exactly one equals sign are skipped, as are
// values that cannot be decoded: a=1&b&c=2=3 yields a alone. Keys are used as they stand,
// undecoded, and a repeated key keeps its last value.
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

// Builds the call that the page script runs. Location 5, adjustment 2 and selection 0 give
// function(element, 5, 0, 2, 0, "text"); with the text already percent-encoded by the caller.
QString VLQSDelegateController::fillReplaceScript(const QString &elementID, const QString &elementName, qint64 location,
    qint64 cursorAdjustment, qint64 selectionLength, const QString &function, const QString &escapedText)
{
    // The ID is preferred. By name, the first matching element is taken, so the caller must make
    // sure that one of the two is not empty. Both are quoted as literals because they come from
    // the page.
    const QString element = !elementID.isEmpty()
        ? QStringLiteral("document.getElementById(%1)").arg(jsStringLiteral(elementID))
        : QStringLiteral("document.getElementsByName(%1)[0]").arg(jsStringLiteral(elementName));
    // One pass: nothing that goes in is read again for placeholders.
    return QStringLiteral("%1(%2, %3, %4, %5, %6, %7);")
        .arg(function, element, QString::number(location), QStringLiteral("0"), QString::number(cursorAdjustment),
            QString::number(selectionLength), jsStringLiteral(escapedText));
}

// Tries the kinds of target from special to general. A text field is also a TextInput, so the
// TextInput branch must stay last; ahead of the field branch it would cost fields their formatted
// text and the undo step.
void VLQSDelegateController::insertFillText(const QString &plainText,
    const std::optional<AttributedString> &formattedText, QObject *into, qint64 location, qint64 cursorAdjustment,
    qint64 selectionLength)
{
    if (!into) {
        SystemLog::write(QStringLiteral("QStouchSDK: Unable to insert filled snippet text in this object"));
        return;
    }
    // For a web page the target is an object whose dynamic properties name the web view and the
    // element, which is why this is tested before the casts.
    if (into->dynamicPropertyNames().contains("theUIWebView")) {
        auto *webView = dynamic_cast<ui::WebView *>(into->property("theUIWebView").value<QObject *>());
        const QString elementID = into->property("theElementID").toString();
        const QString elementName = into->property("theElementName").toString();
        if (!webView || (elementID.isEmpty() && elementName.isEmpty())) {
            SystemLog::write(
                QStringLiteral("QStouchSDK: Insufficient information to insert filled text into web view"));
            return;
        }
        // Formatted text goes in as HTML through a different page function. Percent-encoding
        // leaves plain ASCII, so fromLatin1 loses nothing.
        const QString script = formattedText
            ? fillReplaceScript(elementID, elementName, location, cursorAdjustment, selectionLength,
                QStringLiteral("VWRKQXReplaceElementHTML"),
                QString::fromLatin1(QUrl::toPercentEncoding(HTMLFromAttributedString(*formattedText))))
            : fillReplaceScript(elementID, elementName, location, cursorAdjustment, selectionLength,
                QStringLiteral("VWRKQXReplaceElement"), QString::fromLatin1(QUrl::toPercentEncoding(plainText)));
        // The page takes the focus back first; nothing runs once the view is gone.
        QTimer::singleShot(std::chrono::milliseconds(50), webView, [webView, script, length = plainText.size()] {
            // Only the length is logged, so the user's filled text stays out of the log.
            VLQSLog(QStringLiteral("QSt: JS fill replace: (%1 characters)").arg(length));
            // The replace functions live in the page script's own world, which page scripts cannot reach.
            webView->evaluateIsolatedJavaScript(script, {});
        });
        return;
    }
    const qint64 plainLength = plainText.size();
    if (auto *view = dynamic_cast<ui::TextView *>(into)) {
        // The text may have become shorter since the form was opened, so the stored location is
        // limited to what is there now.
        location = std::clamp<qint64>(location, 0, view->text().size());
        auto *hook = dynamic_cast<VLQSAttributedTextHook *>(view);
        const auto text = std::make_shared<TextObject>(
            TextObject {hook ? hook->quillSpinnerAttributedString() : view->attributedText(), true});
        const Piece newText = formattedText ? Piece {*formattedText, true} : Piece {AttributedString(plainText), false};
        setTextView(
            *view, text, {location, 0}, Piece {AttributedString(), true}, {location, newText.length()}, newText);
        // The host hears of the insertion before the caret is set and may alter the text in
        // response, so the length has to be read after this call.
        if (const auto next = m_nextTextView.lock(); next && next->implements(ui::TextViewDelegate::Call::DidChange))
            next->didChange(*view);
        // The caret and selection stay within the text whatever the callback says.
        const qint64 length = view->text().size();
        // Ten characters inserted at 4 with an adjustment of 3 put the caret at 11. In a text of
        // 20 characters the selection can then be at most 9 long.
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
    // Any other input takes plain text only, inserted by replacing an empty range. An invalid
    // location gives no position, and then nothing is inserted.
    if (auto *input = dynamic_cast<ui::TextInput *>(into)) {
        const auto start = input->position(input->beginningOfDocument(), location);
        if (!start)
            return;
        if (const auto empty = input->textRange(*start, *start))
            input->replaceRange(*empty, plainText);
        // The start position lies before the inserted text and so still holds. The offset counts
        // from there, not from the beginning of the document as it does for fields.
        selectAfterFill(*input, *start, plainLength - cursorAdjustment, selectionLength);
        return;
    }
    SystemLog::write(QStringLiteral("QStouchSDK: Unable to insert filled snippet text in this object"));
}

// Sets the selection from an offset relative to the given position. A length below 1 gives a bare
// caret. If a position or the range cannot be made, the selection stays as it was.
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

// The token must already be in tokens and be part of the request, since an answer can arrive as
// soon as the URL is open.
bool VLQSDelegateController::openRequest(
    const QString &request, const QString &kind, PendingTokens &tokens, const QString &token)
{
    VLQSLog(QStringLiteral("QSt: Opening %1 URL: %2").arg(kind, request));
    // StrictMode makes a malformed request an invalid URL instead of letting QUrl repair it into a
    // different one.
    const bool opened = openURL(QUrl(request, QUrl::StrictMode));
    if (!opened) {
        // No answer can come for a request that never went out.
        tokens.take(token);
        SystemLog::write(QStringLiteral("QStouchSDK: Failed to open %1 URL! %2").arg(kind, request));
    }
    return opened;
}

// Returns true only when plain text was found; formatted text alone does not count. Either output
// may be null if it is not wanted, and both are left untouched when there is nothing to read.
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
    // With index 2 of 5 items, items 2 to 4 are searched. With index 7 the start is cut to 5 and
    // the list is empty.
    const QList<Pasteboard::Item> items = all.mid(first);
    bool found = false;
    if (items.isEmpty()) {
        SystemLog::write(QStringLiteral("QStouchSDK: Fill pasteboard %1 had no data")
                             .arg(named ? fillPasteboardName : QStringLiteral("general")));
    } else {
        if (plainText) {
            std::optional<QString> text;
            // The named board carries only fill data, so its string can be taken directly. On the
            // general board that string could be the user's own, so there the text must come from
            // an item of the fill type.
            if (named)
                text = board.string();
            for (qsizetype i = 0; !text && i < items.size(); ++i) {
                const QByteArray data = items.at(i).value(plainTextFillType).toByteArray();
                if (data.isEmpty())
                    continue;
                QStringDecoder decoder(QStringDecoder::Utf8);
                // The QString type matters: decode returns a deferred result, and storing it as a
                // string is what runs the decoding. Only then does hasError tell whether the bytes
                // were valid. Invalid data is passed over and the next item is tried.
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
                // The assignment is also the test: the first archive that can be read back ends
                // the search, and a damaged one leaves the result empty for the next try.
                if ((*formattedText = platform::AttributedStringArchive::attributedStringWithData(data)))
                    break;
            }
            if (*formattedText)
                VLQSLogChatty(
                    QStringLiteral("QSt: formatted fill pasteboard: %1").arg(loggable((*formattedText)->string())));
        }
    }
    // Runs even if nothing usable was found, so the filled text does not linger on the general
    // board. With index 2 of 5, items 0 and 1 are put back. Index 0 means that no earlier items
    // were there, and the whole board becomes one fixed string.
    if (!named) {
        // The user's own items come back; an index past the items says nothing about them, so they stay as they are.
        if (generalPbIndex > 0 && generalPbIndex < quint64(count))
            board.setItems(all.mid(0, qsizetype(generalPbIndex)));
        else if (generalPbIndex == 0)
            board.setString(QStringLiteral("Quillspinner touch fill-in"));
    }
    return found;
}

// Puts the formatted item, if there is one, ahead of the plain one. Returns false if the board is
// missing or does not take the items.
bool VLQSDelegateController::writeFillPBText(
    const QString &plainText, const std::optional<AttributedString> &formattedText, bool isInternal)
{
    QList<Pasteboard::Item> items;
    if (formattedText) {
        platform::Error error;
        const QByteArray archive = platform::AttributedStringArchive::archivedData(*formattedText, &error);
        // A failed archive is not an error for the caller: the plain text still goes out and the
        // formatting is lost.
        if (!archive.isEmpty())
            items.append({{formattedTextFillType, archive}});
    }
    // One item in two forms: the system's plain text type for other readers, and the fill type
    // that fetchFillPBText looks for on the general board.
    items.append({{Pasteboard::PlainTextType, plainText}, {plainTextFillType, plainText.toUtf8()}});
    if (systemBelow7() || isInternal) {
        const auto board = Pasteboard::withName(fillPasteboardName, true);
        if (!board) {
            SystemLog::write(QStringLiteral("QStouchSDK: Fill pasteboard not found."));
            return false;
        }
        board->setPersistent(true);
        // A single item means there is no formatted text. The string alone is then enough, since
        // fetchFillPBText asks the named board for its string first.
        if (items.size() == 1) {
            board->setString(plainText);
            return true;
        }
        return board->setItems(items);
    }
    // Adding keeps the user's items in front. If 2 were there, the result starts at index 2, which
    // is the index the reader needs to tell them apart.
    return Pasteboard::general().addItems(items);
}
