#pragma once

#include "Common/Expansion/VLQSExpansion.h"
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/Text/Range.h"
#include "Platform/UI/kernel/NamedCallTarget.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/text/TextFieldDelegate.h"
#include "Platform/UI/text/TextViewDelegate.h"
#include "Platform/UI/views/ScrollView.h"
#include "Platform/UI/views/SearchBarDelegate.h"
#include "Platform/UI/web/WebViewDelegate.h"
#include "qstouch/SDK/VLQSFillDelegate.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class VLQSFillRequests;
class VLQSSnippet;

namespace ui {
struct TextPosition;
class SearchBar;
class TextField;
class TextInput;
class TextView;
class UndoManager;
class WebView;
} // namespace ui

// The keys of a web view's text object (a QObject whose dynamic properties they name).
inline const QString VLQSkWebView = QStringLiteral("theUIWebView");
inline const QString VLQSkElementID = QStringLiteral("theElementID");
inline const QString VLQSkElementName = QStringLiteral("theElementName");
// The script the controller runs in every page of its web views, in the view's isolated world (read at first use).
const QString &VLQSUIWebViewJavaScript();

// What a host's text view or field may add: its formatted text, read and written only through this pair.
class VLQSAttributedTextHook
{
public:
    virtual ~VLQSAttributedTextHook() = default;
    virtual platform::AttributedString quillSpinnerAttributedString() const = 0;
    virtual void quillSpinnerSetAttributedString(const platform::AttributedString &text) = 0;
};

// The text-input delegate of a host: follows typing in its text objects, expands the abbreviation the typed text
// ends with, and expands abbreviations in whole strings. Used on the main thread.
class VLQSDelegateController : public ui::TextViewDelegate,
                               public ui::TextFieldDelegate,
                               public ui::SearchBarDelegate,
                               public ui::ScrollViewDelegate,
                               public ui::WebViewDelegate,
                               public ui::NamedCallTarget
{
public:
    using SnippetPtr = std::shared_ptr<VLQSSnippet>;

    // Expansion option: the whole typed text must be the abbreviation.
    static constexpr quint64 ExactAbbreviation = 2;
    // Whole-string operations never look at more characters than this from one position.
    static constexpr qsizetype maximumSearchWindow = 30;
    static constexpr qsizetype NotFound = platform::Range::NotFound;
    // Posted system-wide after a plain string expanded something.
    static const QString expandedSnippetNotification;
    // The expansion context of a one-off expansion.
    static const QString previewTargetIdentifier;

    // The text a replacement works on: the same object for the expansion and each later undo and redo.
    struct TextObject
    {
        platform::AttributedString text;
        bool attributed = false;
    };
    using TextObjectPtr = std::shared_ptr<TextObject>;
    // A replaced or inserted text: formatted when `attributed`.
    struct Piece
    {
        platform::AttributedString text;
        bool attributed = false;
        qsizetype length() const { return text.length(); }
    };

    VLQSDelegateController();
    ~VLQSDelegateController() override;
    VLQSDelegateController(const VLQSDelegateController &) = delete;
    VLQSDelegateController &operator=(const VLQSDelegateController &) = delete;

    // The class switch: while off no controller expands anything.
    static bool expansionEnabled();
    static void setExpansionEnabled(bool enabled);
    // Whether the custom keyboard expands while this application is in front. Until the keyboard's switch is built
    // each call is only recorded, in order.
    static void setCustomKeyboardExpansionEnabled(bool enabled);
    static QList<bool> customKeyboardExpansionCalls();
    static void resetCustomKeyboardExpansionCallsForTesting();

    // Empties the key log and, once per controller, starts loading the library.
    void initController();
    bool loaded() const;
    bool triedLoad() const { return m_triedLoad->load(); }
    // The host returns to the foreground: reloads the library when its file changed since it was loaded.
    void willEnterForeground();
    bool boolForSetting(const QString &key) const;
    bool boolForDefaultYesSetting(const QString &key) const;
    QVariantMap settings() const;

    // The host's own delegate: every call goes on to it where it implements the call. Held weakly.
    template<typename Delegate> void setNextDelegate(const std::shared_ptr<Delegate> &delegate)
    {
        m_nextDelegate = delegate;
        m_nextTextView = std::dynamic_pointer_cast<ui::TextViewDelegate>(delegate);
        m_nextTextField = std::dynamic_pointer_cast<ui::TextFieldDelegate>(delegate);
        m_nextSearchBar = std::dynamic_pointer_cast<ui::SearchBarDelegate>(delegate);
        m_nextScrollView = std::dynamic_pointer_cast<ui::ScrollViewDelegate>(delegate);
        m_nextNamed = std::dynamic_pointer_cast<ui::NamedCallTarget>(delegate);
        m_nextWebView = std::dynamic_pointer_cast<ui::WebViewDelegate>(delegate);
    }
    std::shared_ptr<void> nextDelegate() const { return m_nextDelegate.lock(); }
    bool provideUndoSupport() const { return m_provideUndoSupport; }
    void setProvideUndoSupport(bool value) { m_provideUndoSupport = value; }
    // Yes only while the host is asked whether an expansion may replace the typed abbreviation.
    bool isAttemptingToExpandText() const { return m_isAttemptingToExpandText; }
    const QString &getSnippetsScheme() const { return m_getSnippetsScheme; }
    void setGetSnippetsScheme(const QString &scheme) { m_getSnippetsScheme = scheme; }
    const QString &fillCompletionScheme() const;
    void setFillCompletionScheme(const QString &scheme);

    void clearKeyLog();
    void resetKeyLog();
    // The version and the shared library's state, as the status command inserts it.
    QString expansionStatus();
    // Whether the host's shared library file exists; `date` receives its modification date (null when absent).
    static bool snippetsAreShared(QDateTime *date);
    static bool expansionStatusForceLoad(
        bool forceLoad, quint64 *snippetCount, QDateTime *loadDate, platform::Error *error);

    // Text views.
    bool implements(ui::TextViewDelegate::Call call) const override;
    bool shouldBeginEditing(ui::TextView &view) override;
    bool shouldEndEditing(ui::TextView &view) override;
    void didBeginEditing(ui::TextView &view) override;
    void didEndEditing(ui::TextView &view) override;
    // Replaces `oldRange` of `text` by `newText` in the view; the inverse of a formatted change is an undo step.
    void setTextView(ui::TextView &view, const TextObjectPtr &text, const platform::Range &oldRange,
        const Piece &oldText, const platform::Range &newRange, const Piece &newText);
    bool shouldChangeText(ui::TextView &view, const platform::Range &range, const QString &text) override;
    void didChange(ui::TextView &view) override;
    void didChangeSelection(ui::TextView &view) override;

    // Text fields.
    bool implements(ui::TextFieldDelegate::Call call) const override;
    bool shouldBeginEditing(ui::TextField &field) override;
    void didBeginEditing(ui::TextField &field) override;
    bool shouldEndEditing(ui::TextField &field) override;
    void didEndEditing(ui::TextField &field) override;
    void setTextField(ui::TextField &field, const TextObjectPtr &text, const platform::Range &oldRange,
        const Piece &oldText, const platform::Range &newRange, const Piece &newText, bool moveCursor);
    bool shouldChangeCharacters(ui::TextField &field, const platform::Range &range, const QString &string) override;
    bool shouldClear(ui::TextField &field) override;
    bool shouldReturn(ui::TextField &field) override;

    // Scroll views: passed on.
    bool implements(ui::ScrollViewDelegate::Call call) const override;
    void didScroll(ui::ScrollView &view) override;
    void didEndDecelerating(ui::ScrollView &view) override;
    void didEndScrollingAnimation(ui::ScrollView &view) override;

    // Search bars.
    bool implements(ui::SearchBarDelegate::Call call) const override;
    void setSearchBar(ui::SearchBar &bar, const TextObjectPtr &text, const platform::Range &oldRange,
        const Piece &oldText, const platform::Range &newRange, const Piece &newText);
    bool shouldBeginEditing(ui::SearchBar &bar) override;
    void textDidBeginEditing(ui::SearchBar &bar) override;
    bool shouldEndEditing(ui::SearchBar &bar) override;
    void textDidEndEditing(ui::SearchBar &bar) override;
    void textDidChange(ui::SearchBar &bar, const QString &text) override;
    bool shouldChangeText(ui::SearchBar &bar, const platform::Range &range, const QString &text) override;
    void searchButtonClicked(ui::SearchBar &bar) override;
    void bookmarkButtonClicked(ui::SearchBar &bar) override;
    void cancelButtonClicked(ui::SearchBar &bar) override;
    void resultsListButtonClicked(ui::SearchBar &bar) override;
    void selectedScopeChanged(ui::SearchBar &bar, int scope) override;

    // Calls the controller does not know go to the host's delegate.
    bool respondsToCall(const QString &name) const override;
    QVariant performCall(const QString &name, const QVariantList &arguments) override;

    // The controller's own engine, made and configured on first use.
    VLQSExpansionEngine &expander();

    const std::optional<QString> &keyLog() const { return m_keyLog; }
    const platform::Range &lastRange() const { return m_lastRange; }
    bool expandPlainTextOnly() const { return m_expandPlainTextOnly; }
    void setExpandPlainTextOnly(bool value) { m_expandPlainTextOnly = value; }
    bool OSAllowsFormatting() const { return m_OSAllowsFormatting; }
    const QString &clientAppName() const { return m_clientAppName; }
    void setClientAppName(const QString &name) { m_clientAppName = name; }
    const QString &appGroupIdentifier() const { return m_appGroupIdentifier; }
    // Hands the group to the store too, which finds the library in its container at the next load.
    void setAppGroupIdentifier(const QString &identifier);

    // Statistics the host supplies; absent ones are never made.
    const std::optional<QVariantMap> &lastUsed() const { return m_lastUsed; }
    void setLastUsed(const std::optional<QVariantMap> &value) { m_lastUsed = value; }
    const std::optional<QVariantMap> &useCount() const { return m_useCount; }
    void setUseCount(const std::optional<QVariantMap> &value) { m_useCount = value; }
    void updateStats(const SnippetPtr &snippet);

    // The expansion of the snippet the typed text ends with (is, with ExactAbbreviation), or null.
    VLQSExpansion::Ptr handleAbbreviation(const QString &text, QObject *inTextObject, quint64 expansionOptions);
    VLQSExpansion::Ptr handleAbbreviation(const QString &text, QObject *inTextObject)
    {
        return handleAbbreviation(text, inTextObject, 0);
    }
    // One snippet expanded with the controller's engine for the abbreviation as typed; null when it is empty or
    // its expansion grew too large.
    VLQSExpansion::Ptr expansionForSnippet(const SnippetPtr &snippet, const QString &forAbbreviation,
        qint32 abbreviationMode, qint32 replacementMode, QObject *inTextObject);

    // The text with the abbreviation that ends it expanded; `cursorPosition` receives the expansion's cursor offset
    // (NotFound for none) when something expanded.
    QString stringByExpandingAbbreviations(const QString &text, quint64 *cursorPosition, quint64 options);
    QString stringByExpandingAbbreviations(const QString &text)
    {
        return stringByExpandingAbbreviations(text, nullptr, 0);
    }
    // The text with every abbreviation in it expanded, left to right; expansions are not scanned again.
    platform::AttributedString attributedStringByExpandingAbbreviations(const platform::AttributedString &text);

    // A snippet's expansion outside any text object, with an engine of its own. `formatted` receives the formatted
    // expansion (none when there is none), `isFillin` whether it has fill-in fields to run first.
    static QString expansionStringForSnippet(const SnippetPtr &snippet,
        std::optional<platform::AttributedString> *formatted = nullptr, bool *isFillin = nullptr);

    // The one-off expansion's record, its engine configured further by `configure`: plainText, formattedText (when
    // `formatted`) and fillFieldInfo. Null when the expansion grew too large.
    static VLQSExpansion::Ptr oneOffExpansion(const SnippetPtr &snippet, bool formatted,
        const std::function<void(VLQSExpansionEngine &)> &configure = {}, QVariantList *keyPresses = nullptr);

    // Formatted text as HTML, for web pages and the fill-in form.
    static QString HTMLFromAttributedString(const platform::AttributedString &string);
    static QByteArray HTMLDataFromString(const QString &string);
    static QByteArray HTMLDataFromAttributedString(const platform::AttributedString &string);

    // A snippet's expansion carrying its fill-in form, prepared with the controller's engine (left configured for
    // the form: scheme "fillwindow", location "filled", fill-ins on). No form when the snippet's text is empty.
    VLQSExpansion::Ptr htmlFormExpansionForSnippet(
        const SnippetPtr &snippet, const QString &withAbbreviation, const QString &title, bool showFormatting);
    // Applies the submitted entries to the form's expansion, runs a script snippet on the filled text, leaves the
    // result in the record's plainText and formattedText with its cursorPosStrokes and selRangeLength, and writes it
    // to the fill pasteboard (`isInternal`) or after the general pasteboard's items. False when the values could not
    // be applied (the record is then untouched) or the result could not be written.
    bool storeFillTextForExpansion(const VLQSExpansion::Ptr &expansion, const QStringList &withValues, bool isInternal);

    // --- Web views (VLQSDelegateControllerWeb.cpp) ---
    // The scheme of the page script's key reports.
    inline static const QString keyReportScheme = QStringLiteral("x-com.veltoworks.qstouch");
    // One key report as the page script writes it, read without acting on it; any text is safe to give.
    struct KeyReport
    {
        // Path components after the first decoding, the leading "/" first; fewer than 2 means nothing to handle.
        QStringList components;
        // The key text: "clear", "compositionstart", "compositionend" or a typed key.
        QString key;
        // The key component could not be percent-decoded; `key` is the component as it came.
        bool keyUndecodable = false;
        // The composed text of a composition-end report.
        std::optional<QString> composedText;
        qint64 keyCode = 0;
        qint64 caretPosition = 0;
        std::optional<QString> target;
        // The element takes HTML (it has no value property).
        bool allowsFormatting = false;
        // Typed into a password input: its characters stay out of the log.
        bool secure = false;
    };
    static KeyReport parseKeyReport(const QUrl &url);
    // Runs the page script after every finished load, then tells the host.
    void didFinishLoad(ui::WebView &view) override;
    void didStartLoad(ui::WebView &view) override;
    void didFailLoad(ui::WebView &view, const platform::Error &error) override;
    // Navigations go to the host; a navigation to the key-report scheme is never a report and never loads.
    bool shouldStartLoad(ui::WebView &view, const QUrl &url, bool mainFrame, ui::WebNavigationType type) override;
    // A key report from the page script over the view's private transport.
    void didReceiveReport(ui::WebView &view, const QUrl &url) override;
    bool webViewUsingInputMethod() const { return m_webViewUsingInputMethod; }
    const std::optional<QString> &webViewInputFromInputMethod() const { return m_webViewInputFromInputMethod; }

    // --- Fill-ins in other applications (VLQSDelegateControllerFillins.cpp) ---
    // The host's fill delegate, held weakly: without it no fill-in is offered and no fill callback is taken.
    void setFillDelegate(std::weak_ptr<VLQSFillDelegate> delegate);
    std::shared_ptr<VLQSFillDelegate> fillDelegate() const;
    // A callback query's pairs, percent-decoded.
    static QVariantMap parseURLParams(const QString &query);
    // Inserts a fill result into a text object at `location`, the caret moved by `cursorAdjustment` from its end and
    // `selectionLength` characters selected. A web-page element is a QObject with the properties "theUIWebView"
    // (the ui::WebView), "theElementID" and "theElementName".
    void insertFillText(const QString &plainText, const std::optional<platform::AttributedString> &formattedText,
        QObject *into, qint64 location, qint64 cursorAdjustment, qint64 selectionLength);
    // True when the URL was one of this controller's fill callbacks (or the log switch) and has been acted on.
    bool handleFillCompletionURL(const QUrl &url);
    // Opens this application's fill-in request for an expansion with fill-in fields; true when it was opened.
    bool sendFillRequest(const VLQSExpansion::Ptr &expansion, quint64 location);
    // Reads a fill result from the fill pasteboard (`isInternal`) or the general pasteboard's items from
    // `generalPbIndex`; true when a plain result was found.
    static bool fetchFillPBText(QString *plainText, std::optional<platform::AttributedString> *formattedText,
        bool isInternal, quint64 generalPbIndex);
    // Writes a fill result: replaces the fill pasteboard's items (`isInternal`) or adds them after the general
    // pasteboard's. The formatted item goes only with `formattedText`.
    static bool writeFillPBText(
        const QString &plainText, const std::optional<platform::AttributedString> &formattedText, bool isInternal);
    // The script that puts a fill result into a page element: the id (or, without one, the name) and the text go in
    // as string literals.
    static QString fillReplaceScript(const QString &elementID, const QString &elementName, qint64 location,
        qint64 cursorAdjustment, qint64 selectionLength, const QString &function, const QString &escapedText);
    // The pasteboard types of a fill result.
    static const QString fillPasteboardName;
    static const QString plainTextFillType;
    static const QString formattedTextFillType;

    // --- Library fetch (VLQSDelegateControllerFetch.cpp) ---
    // Opens the fetch request; true when it was opened.
    bool getSnippets();
    // True when the URL answered a fetch (success, cancel or error) and has been acted on.
    bool handleGetSnippetsURL(const QUrl &url, platform::Error *error = nullptr, bool *cancelFlag = nullptr);
    static bool isQuillspinnerTouchInstalled();
    static bool quillSpinnerTouchSupportsFillins();
    static bool quillSpinnerTouchHasGetSnippetsCallbackURL();
    // Forgets the host's shared library.
    static void clearSharedSnippets();
    // How requests are opened and other applications probed: the desktop's URL opener unless tests put a recorder
    // in its place (empty functions put the desktop's back). The probes are made again at the next question.
    struct URLOpener
    {
        std::function<bool(const QUrl &)> openURL;
        std::function<bool(const QUrl &)> canOpenURL;
    };
    static void setURLOpenerForTesting(URLOpener opener = {});
    static const QString settingsPasteboardType;
    static const QString settingsUpdatedPasteboardType;

private:
    // The fill-in round trips (VLQSFillRequests.cpp) reach the controller's text objects and sound.
    friend class VLQSFillRequests;
    // Random tokens of the requests this controller sent and no answer has used yet: an answer must carry one.
    class PendingTokens
    {
    public:
        QString add();
        // True, and the token forgotten, when it was pending.
        bool take(const QString &token);

    private:
        QStringList m_tokens;
    };
    void insertFillTextInField(ui::TextField &field, const QString &plainText,
        const std::optional<platform::AttributedString> &formattedText, qint64 location, qint64 cursorAdjustment,
        qint64 selectionLength);
    void insertFillTextInSearchBar(ui::SearchBar &bar, const QString &plainText, qint64 location);
    // Selects `selectionLength` characters from `offset` after `from`: the caret alone when it is below 1.
    static void selectAfterFill(
        ui::TextInput &input, const ui::TextPosition &from, qint64 offset, qint64 selectionLength);
    // Opens a request whose answers carry `token`; the token is forgotten when the request cannot be opened.
    static bool openRequest(const QString &request, const QString &kind, PendingTokens &tokens, const QString &token);
    static bool probe(bool fillins);
    static bool openURL(const QUrl &url);

    struct Match
    {
        SnippetPtr snippet;
        // The abbreviation as typed: the end of the typed text.
        QString typed;
    };
    // Lookups alone: what the typed text would expand, expanding nothing.
    Match lookUp(const QString &text, quint64 options) const;
    // Expands a match once, or answers null (logged when the expansion threw).
    VLQSExpansion::Ptr expandMatch(const Match &match, QObject *inTextObject);
    // The caret steps and selection length of a record whose plain result is `length` long.
    static void setCursorData(VLQSExpansion &record, qsizetype length, const QString &invalidSelection);
    static qsizetype typedAbbreviationLength(const QString &text, const VLQSSnippet &snippet);
    qsizetype searchWindow() const;
    // The undo steps' name, and the longest replacement the typing paths follow (longer ones are pastes or dictation).
    inline static const QString undoActionName = QStringLiteral("Quillspinner");
    static constexpr qsizetype longestFollowedEdit = 20;
    // Loads the library on the store's access queue, emptied first when `reload`; triedLoad is set once it has ended.
    void loadLibrary(bool reload);
    // The trigger and look-up the typing paths share: the typed text goes into the key log (a composition replaces
    // its last character, and the change range then stands there) and, when the trigger fires, the log is looked up.
    struct Triggered
    {
        VLQSExpansion::Ptr expansion;
        // The length of the typed abbreviation the expansion replaces, its delimiter included.
        qsizetype abbreviationLength = 0;
    };
    Triggered followTyped(const QString &typed, qsizetype location, qsizetype length, bool compositionReplace,
        QObject *textObject, platform::Range &changeRange);
    // Puts the typed text into the text as it will stand after the edit: a replaced selection goes.
    static void putTyped(platform::AttributedString &text, qsizetype location, qsizetype length, const QString &typed);
    // Registers `apply` as the undo step of the replacement just made, named for the controller; it does nothing once
    // the controller or `widget` is gone.
    void registerInverse(ui::UndoManager &undo, QObject &widget, std::function<void()> apply);
    // The typed commands, tried when no snippet matched.
    VLQSExpansion::Ptr typedCommand(const QString &text);
    // The bookkeeping shared by the typing paths after an edit that did not expand, giving the new last range.
    enum class Path { View, Field, SearchBar };
    platform::Range deletionBookkeeping(Path path, const platform::Range &range, const QString &text, bool typed,
        bool compositionReplace, const platform::Range &changeRange);
    // Typed text for a log line: only its length, as logs are kept and may be shared.
    static QString loggable(const QString &text);
    void playSound();
    // The typing paths' hand-over of an expansion with fill-in fields, the abbreviation already gone.
    void offerFillin(const VLQSExpansion::Ptr &expansion, qsizetype location);
    // The typing paths from the logged edit on: trigger, match, the host's query and the replacement.
    void expandInTextView(ui::TextView &view, qsizetype location, qsizetype length, const QString &typed,
        bool compositionReplace, const std::shared_ptr<ui::TextViewDelegate> &host, ui::UndoManager *undo,
        platform::Range &changeRange, bool &answer, bool &asked);
    template<typename Input, typename Host>
    bool followFieldEdit(Input &input, ui::TextField &field, const platform::Range &range, const QString &proposed,
        const std::shared_ptr<Host> &host, bool &asked);
    ui::UndoManager *undoManagerOf(const ui::TextInput &input) const;

    std::optional<QString> m_keyLog;
    platform::Range m_lastRange {0, 0};
    std::optional<QVariantMap> m_lastUsed;
    std::optional<QVariantMap> m_useCount;
    bool m_provideUndoSupport = true;
    bool m_OSAllowsFormatting = true;
    bool m_expandPlainTextOnly = false;
    QString m_clientAppName;
    std::unique_ptr<VLQSExpansionEngine> m_expander;
    // Written on the store's access queue, read on the main thread.
    std::shared_ptr<std::atomic<bool>> m_triedLoad = std::make_shared<std::atomic<bool>>(false);
    bool m_loadStarted = false;
    QString m_appGroupIdentifier;
    QString m_getSnippetsScheme;
    const std::unique_ptr<VLQSFillRequests> m_fillRequests;
    PendingTokens m_fetchTokens;
    bool m_isAttemptingToExpandText = false;
    // Blocks queued for later and undo steps hold this weakly: they do nothing once the controller is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_isExpandingTextInUITextView = false;
    std::weak_ptr<void> m_nextDelegate;
    std::weak_ptr<ui::TextViewDelegate> m_nextTextView;
    std::weak_ptr<ui::TextFieldDelegate> m_nextTextField;
    std::weak_ptr<ui::SearchBarDelegate> m_nextSearchBar;
    std::weak_ptr<ui::ScrollViewDelegate> m_nextScrollView;
    std::weak_ptr<ui::NamedCallTarget> m_nextNamed;
    std::weak_ptr<ui::WebViewDelegate> m_nextWebView;
    // Web views: handles one report and answers whether the request may load.
    bool handleWebRequest(
        ui::WebView &view, const QUrl &url, bool isReport, bool mainFrame, ui::WebNavigationType type);
    bool m_webViewUsingInputMethod = false;
    std::optional<QString> m_webViewInputFromInputMethod;
};
