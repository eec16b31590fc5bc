#include "qstouch/SDK/VLQSDelegateController.h"

#include "Common/Library/VLQSLogging.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/SearchBar.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/UndoManager.h"
#include "tests/Common/Expansion/ExpansionTestSupport.h"
#include "tests/Common/Library/LogLines.h"

#include <QApplication>

#include <functional>

namespace {

using platform::Range;
using qstest::makeSnippet;
using ui::testing::compose;
using ui::testing::pressKey;
using ui::testing::pumpMainQueue;
using ui::testing::typeText;

QString describe(const Range &range)
{
    return QStringLiteral("%1,%2").arg(range.location).arg(range.length);
}

// The host's own delegate: records every call with its answer; answers come from `answer` (yes by default).
class Host : public ui::TextViewDelegate,
             public ui::TextFieldDelegate,
             public ui::SearchBarDelegate,
             public ui::NamedCallTarget
{
public:
    bool implements(ui::TextViewDelegate::Call call) const override
    {
        return asks || call != ui::TextViewDelegate::Call::ShouldChangeText;
    }
    bool implements(ui::TextFieldDelegate::Call call) const override
    {
        return asks || call != ui::TextFieldDelegate::Call::ShouldChangeCharacters;
    }
    bool implements(ui::SearchBarDelegate::Call call) const override
    {
        return asks || call != ui::SearchBarDelegate::Call::ShouldChangeText;
    }
    bool shouldChangeText(ui::TextView &view, const Range &range, const QString &text) override
    {
        return record(QStringLiteral("view"), view.text(), range, text);
    }
    void didChange(ui::TextView &view) override { calls << QStringLiteral("change '%1'").arg(view.text()); }
    void didChangeSelection(ui::TextView &view) override
    {
        calls << QStringLiteral("selection %1").arg(describe(view.selectedRange()));
    }
    bool shouldChangeCharacters(ui::TextField &field, const Range &range, const QString &text) override
    {
        return record(QStringLiteral("field"), field.text(), range, text);
    }
    bool shouldClear(ui::TextField &) override
    {
        calls << QStringLiteral("clear");
        return clears;
    }
    bool shouldChangeText(ui::SearchBar &bar, const Range &range, const QString &text) override
    {
        return record(QStringLiteral("bar"), bar.text(), range, text);
    }
    bool respondsToCall(const QString &name) const override { return name == QStringLiteral("hostOnly"); }
    QVariant performCall(const QString &name, const QVariantList &arguments) override
    {
        calls << name + u' ' + arguments.value(0).toString();
        return arguments.value(0).toInt() * 2;
    }

    bool record(const QString &kind, const QString &shown, const Range &range, const QString &text)
    {
        const bool yes = answer ? answer(text) : true;
        calls << QStringLiteral("%1 '%2' %3 '%4' -> %5").arg(kind, shown, describe(range), text, yes ? "yes" : "no");
        return yes;
    }

    bool asks = true;
    bool clears = true;
    std::function<bool(const QString &)> answer;
    QStringList calls;
};

class VLQSDelegateControllerTypingTest : public qstest::ExpansionTest
{
protected:
    void SetUp() override
    {
        ExpansionTest::SetUp();
        window.resize(480, 320);
        view = new ui::TextView(&window);
        view->setGeometry(10, 10, 460, 120);
        view->setUndoManager(&undo);
        field = new ui::TextField(&window);
        field->setGeometry(10, 140, 460, 30);
        field->setUndoManager(&undo);
        bar = new ui::SearchBar(&window);
        bar->setGeometry(10, 180, 460, 40);
        bar->textField()->setUndoManager(&undo);
        controller->setNextDelegate(host);
        view->setDelegate(controller);
        field->setDelegate(controller);
        bar->setDelegate(controller);
        window.show();
        QApplication::setActiveWindow(&window);
        pumpMainQueue();
        platform::UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("VLQSLogChatty"));
    }
    void TearDown() override
    {
        VLQSDelegateController::setExpansionEnabled(true);
        VLQSLogging::logger()->setChattyLoggingEnabled(false);
        VLQSLogging::logger()->setLoggingEnabled(false);
        ExpansionTest::TearDown();
    }

    // The library and the settings: "ExpandImmediately" off is the delimiter mode.
    static void install(const QList<qstest::SnippetPtr> &snippets, const QVariantMap &settings = {})
    {
        installSnippets(snippets);
        auto store = VLQSSnippetsController::snippetsController();
        store->accessQ().barrierSync([&] {
            store->setSettings(settings);
            store->updatePropertiesWithSettings();
        });
    }
    void focus(QWidget *widget)
    {
        widget->setFocus();
        pumpMainQueue();
        host->calls.clear();
    }

    ui::testing::Session session;
    QWidget window;
    ui::UndoManager undo;
    ui::TextView *view = nullptr;
    ui::TextField *field = nullptr;
    ui::SearchBar *bar = nullptr;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<VLQSDelegateController> controller = std::make_shared<VLQSDelegateController>();
};

TEST_F(VLQSDelegateControllerTypingTest, TextViewEdgeCases)
{
    const auto delimited = QVariantMap {{QStringLiteral("ExpandImmediately"), false}};
    struct Case
    {
        const char *name;
        QString abbreviation;
        QString snippet;
        QVariantMap settings;
        bool hostAsks;
        std::function<void()> type;
        QString shown;
        QString selection;
        QString afterUndo;
        QString keyLog;
    };
    const QList<Case> cases {
        {"no host query: y never enters", "xy", "hello", {}, false, [] { typeText("xy"); }, "hello", "5,0", "x", ""},
        {"host answers yes", "xy", "hello", {}, true, [] { typeText("xy"); }, "hello", "5,0", "xy", ""},
        {"delimiter with a match", "xy", "hello", delimited, false, [] { typeText("a xy "); }, "a hello", "7,0", "a xy",
            ""},
        {"delimiter without a match", "zz", "hello", delimited, false, [] { typeText("a xy "); }, "a xy ", "5,0",
            "a xy", "a xy "},
        {"cursor and selection markers", "xy", "he%|ll%\\o", {}, false, [] { typeText("xy"); }, "hello", "2,2", "x",
            ""},
        {"backspace in the key log", "xyy", "hello", {}, false,
            [] {
                typeText("xyz");
                pressKey(Qt::Key_Backspace);
                typeText("y");
            },
            "hello", "5,0", "xy", ""},
        {"paste of 20 is not followed", "xy", "hello", {}, false,
            [] {
                ui::testing::paste(QStringLiteral("0123456789012345678x"));
                typeText("y");
            },
            "0123456789012345678xy", "21,0", "0123456789012345678x", "y"},
        {"typing over a one-character selection", "y", "hello", {}, false,
            [] {
                typeText("xa");
                pressKey(Qt::Key_Left, Qt::ShiftModifier);
                typeText("y");
            },
            "xhello", "6,0", "xa", ""},
        {"composition replaces the last logged character", "y", "hello", {}, false,
            [] {
                typeText("x");
                compose({QStringLiteral("q")}, QStringLiteral("y"));
            },
            "xhello", "6,0", "xq", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install({makeSnippet(c.abbreviation, c.snippet)}, c.settings);
        view->setText(QString(""));
        undo.removeAllActions();
        host->asks = c.hostAsks;
        focus(view);
        c.type();
        EXPECT_EQ(view->text(), c.shown);
        EXPECT_EQ(describe(view->selectedRange()), c.selection);
        EXPECT_EQ(controller->keyLog().value_or(QString()), c.keyLog);
        // Expanded: one undo step brings back what the view held before it.
        if (c.keyLog.isEmpty()) {
            EXPECT_EQ(undo.undoActionName(), QStringLiteral("Quillspinner"));
            undo.undo();
            pumpMainQueue();
            EXPECT_EQ(view->text(), c.afterUndo);
        }
        view->clearFocus();
        pumpMainQueue();
    }
}

TEST_F(VLQSDelegateControllerTypingTest, HostQueryIsMarkedAndItsNoKeepsTheTypedText)
{
    install({makeSnippet(QStringLiteral("xy"), QStringLiteral("hello"))});
    host->answer = [this](const QString &) {
        if (controller->isAttemptingToExpandText())
            host->calls << QStringLiteral("(expansion query)");
        return !controller->isAttemptingToExpandText();
    };
    focus(view);
    typeText("xy");
    EXPECT_EQ(view->text(), QStringLiteral("xy"));
    EXPECT_TRUE(host->calls.contains(QStringLiteral("(expansion query)")));
    EXPECT_TRUE(host->calls.contains(QStringLiteral("view 'xy' 0,2 'hello' -> no")))
        << host->calls.join('\n').toStdString();

    focus(field);
    typeText("xy");
    EXPECT_EQ(field->text(), QStringLiteral("xy"));
    EXPECT_TRUE(host->calls.contains(QStringLiteral("field 'xy' 0,2 'hello' -> no")));
}

TEST_F(VLQSDelegateControllerTypingTest, FieldsAndSearchBars)
{
    install({makeSnippet(QStringLiteral("xy"), QStringLiteral("hello")),
        makeSnippet(QStringLiteral("q"), QStringLiteral("Q%|uote"))});
    for (ui::TextField *input : {field, bar->textField()}) {
        SCOPED_TRACE(input == field ? "field" : "search bar");
        input->setText(QString(""));
        undo.removeAllActions();
        focus(input);
        typeText("a xy");
        EXPECT_EQ(input->text(), QStringLiteral("a hello"));
        EXPECT_EQ(undo.undoActionName(), QStringLiteral("Quillspinner"));
        undo.undo();
        EXPECT_EQ(input->text(), QStringLiteral("a xy"));
        if (input == field)
            EXPECT_EQ(describe(field->selectedRange()), QStringLiteral("4,0"));
        undo.redo();
        EXPECT_EQ(input->text(), QStringLiteral("a hello"));

        // Typing over one selected character replaces it.
        input->setText(QString(""));
        focus(input);
        typeText("ab");
        pressKey(Qt::Key_Home);
        pressKey(Qt::Key_Right, Qt::ShiftModifier);
        typeText("q");
        EXPECT_EQ(input->text(), QStringLiteral("Quoteb"));
        if (input == field)
            EXPECT_EQ(describe(field->selectedRange()), QStringLiteral("1,0"));
        input->clearFocus();
    }

    // A composition in a field replaces the last logged character; a search bar takes only the commit.
    field->setText(QString(""));
    focus(field);
    typeText("x");
    compose({QStringLiteral("z")}, QStringLiteral("y"));
    EXPECT_EQ(field->text(), QStringLiteral("xy"));
    EXPECT_EQ(controller->keyLog(), QStringLiteral("y"));
    bar->setText(QString(""));
    focus(bar->textField());
    typeText("x");
    compose({QStringLiteral("z")}, QStringLiteral("y"));
    EXPECT_EQ(bar->text(), QStringLiteral("hello"));
}

TEST_F(VLQSDelegateControllerTypingTest, ClearAnsweredNoKeepsTheKeyLog)
{
    install({makeSnippet(QStringLiteral("xyz"), QStringLiteral("hello"))});
    field->setClearButtonMode(ui::TextField::ClearButtonMode::Always);
    focus(field);
    typeText("xy");
    host->clears = false;
    field->clearAction()->trigger();
    EXPECT_EQ(controller->keyLog(), QStringLiteral("xy"));
    host->clears = true;
    field->clearAction()->trigger();
    EXPECT_EQ(controller->keyLog(), QString(""));
}

TEST_F(VLQSDelegateControllerTypingTest, SwitchedOffTheHostSeesWhatItWouldWithoutTheController)
{
    install({makeSnippet(QStringLiteral("xy"), QStringLiteral("hello"))});
    const auto run = [&](bool withController) {
        view->setDelegate(withController ? std::static_pointer_cast<ui::TextViewDelegate>(controller)
                                         : std::static_pointer_cast<ui::TextViewDelegate>(host));
        view->setText(QString(""));
        host->answer = [](const QString &text) { return text != QStringLiteral("n"); };
        focus(view);
        typeText("xnyz");
        pressKey(Qt::Key_Backspace);
        pressKey(Qt::Key_Left);
        const QStringList calls = host->calls;
        view->clearFocus();
        pumpMainQueue();
        return calls;
    };
    const QStringList without = run(false);
    VLQSDelegateController::setExpansionEnabled(false);
    EXPECT_EQ(run(true), without);
    EXPECT_FALSE(without.isEmpty());
}

TEST_F(VLQSDelegateControllerTypingTest, HostOnlyCallsAreForwarded)
{
    EXPECT_TRUE(controller->respondsToCall(QStringLiteral("hostOnly")));
    EXPECT_FALSE(controller->respondsToCall(QStringLiteral("nobody")));
    EXPECT_EQ(controller->performCall(QStringLiteral("hostOnly"), {21}), QVariant(42));
    EXPECT_EQ(host->calls, QStringList {QStringLiteral("hostOnly 21")});
}

TEST_F(VLQSDelegateControllerTypingTest, TypedCommandsAndStatus)
{
    install({makeSnippet(QStringLiteral("zz"), QStringLiteral("Z"))},
        {{QStringLiteral("ExpandImmediately"), false}, {QStringLiteral("KeepDelimiter"), true}});
    struct Case
    {
        QString typed;
        QString inserted;
        QString replaced;
    };
    const QList<Case> cases {
        {QStringLiteral("Qorvbun.nim.fhurskow"), QStringLiteral("DETAILED "), QStringLiteral("Qorvbun.nim.fhurskow")},
        {QStringLiteral("Qorvbun.nim.quwdaxr"), QStringLiteral("ENABLED "), QStringLiteral("Qorvbun.nim.quwdaxr")},
        {QStringLiteral("xQorvbun.nim.zup"), QString(), QString()},
        {QStringLiteral("Qorvbun.nim.zup"), QStringLiteral("OFF "), QStringLiteral("Qorvbun.nim.zup")},
        {QStringLiteral("abQorvbun.kavom718"), QStringLiteral("RESET323"), QStringLiteral("Qorvbun.kavom718")},
        {QStringLiteral("Qorvbun.wixrk.jag"), QStringLiteral("any file provider"), QStringLiteral("Qorvbun.wixrk.jag")},
        {QStringLiteral("aQorvbun.wixrk.um"), QStringLiteral("iCloud only"), QStringLiteral("Qorvbun.wixrk.um")},
    };
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setBool(true, QStringLiteral("checked_for_quillSpinner"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const VLQSExpansion::Ptr record = controller->handleAbbreviation(c.typed, nullptr);
        if (c.inserted.isNull()) {
            EXPECT_FALSE(record);
            continue;
        }
        ASSERT_TRUE(record);
        EXPECT_EQ(record->plainText(), c.inserted);
        EXPECT_EQ(record->enteredAbbreviation(), c.replaced);
    }
    EXPECT_FALSE(VLQSLogEnabled());
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("checked_for_quillSpinner")).isValid());
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("allow_any_file_provider")));

    // No shared copy here: sharing is on by default, so the status says so.
    const VLQSExpansion::Ptr status = controller->handleAbbreviation(QStringLiteral("xQorvbun.glimpf"), nullptr);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->plainText(), QStringLiteral("Quillspinner touch v. 3.5.\nNo Shared Snippet data found. "));
    EXPECT_EQ(status->enteredAbbreviation(), QStringLiteral("Qorvbun.glimpf"));
    defaults.setBool(false, QStringLiteral("ShareSnippetsEnabled"));
    EXPECT_EQ(controller->expansionStatus(), QStringLiteral("Quillspinner touch v. 3.5.\nSnippets not loaded."));
    defaults.removeObjectForKey(QStringLiteral("ShareSnippetsEnabled"));
}

TEST_F(VLQSDelegateControllerTypingTest, LongestMatchKeepsTheTypedCase)
{
    VLQSSnippet::setGlobalAbbreviationModeIgnoresCase(true);
    install({makeSnippet(QStringLiteral("y"), QStringLiteral("short"), 1),
        makeSnippet(QStringLiteral("xy"), QStringLiteral("[%abbrev]"), 1)});
    const VLQSExpansion::Ptr record = controller->handleAbbreviation(QStringLiteral("aXY"), nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->enteredAbbreviation(), QStringLiteral("XY"));
    // A selection end before the cursor selects nothing.
    install({makeSnippet(QStringLiteral("s"), QStringLiteral("ab%\\c%|d"))});
    const VLQSExpansion::Ptr invalid = controller->handleAbbreviation(QStringLiteral("s"), nullptr);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->selRangeLength(), 0);
}

TEST_F(VLQSDelegateControllerTypingTest, SecureTextIsNeverLogged)
{
    install({makeSnippet(QStringLiteral("zz"), QStringLiteral("Z"))});
    VLQSLogging::logger()->setLoggingEnabled(true);
    VLQSLogging::logger()->setChattyLoggingEnabled(true);
    field->setSecureTextEntry(true);
    view->traits().secureTextEntry = true;
    qstest::startCapturingLog();
    focus(field);
    typeText("pw");
    field->setSelectedRange({0, 2});
    typeText("q");
    focus(view);
    typeText("pw");
    qstest::stopCapturingLog();
    const QStringList lines = qstest::takeLogLines();
    EXPECT_FALSE(lines.isEmpty());
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("pw")) || line.endsWith(QStringLiteral(": p"))) << line.toStdString();
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("QSt: appending: (1 characters)")))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("appending: p")));
}

} // namespace
