#include "Platform/UI/text/UndoManager.h"

#include "Platform/UI/Testing/Session.h"
#include "tests/support/TestCase.h"

#include <gtest/gtest.h>

#include <functional>

using ui::UndoManager;
using ui::testing::pumpMainQueue;

namespace {

// Runs a script on a fresh manager. A letter registers an action that logs it when undone and registers the
// opposite case (so undo makes the redo step); '|' ends the turn (the queue runs), '!' is a user input event,
// '(' and ')' group, '-' and '+' disable and enable registration, '<' undoes and '>' redoes.
class Script
{
public:
    explicit Script(const QString &script)
    {
        for (const QChar c : script) {
            if (c.isLetter())
                add(c);
            else if (c == QLatin1Char('|'))
                pumpMainQueue();
            else if (c == QLatin1Char('!'))
                manager.closeTurn();
            else if (c == QLatin1Char('('))
                manager.beginGrouping();
            else if (c == QLatin1Char(')'))
                manager.endGrouping();
            else if (c == QLatin1Char('-'))
                manager.disableRegistration();
            else if (c == QLatin1Char('+'))
                manager.enableRegistration();
            else if (c == QLatin1Char('<'))
                manager.undo();
            else if (c == QLatin1Char('>'))
                manager.redo();
        }
        pumpMainQueue();
        log.clear();
    }

    // The undo steps, top first, each as the letters its undo logs.
    QString undoAll()
    {
        QStringList steps;
        while (manager.canUndo()) {
            log.clear();
            manager.undo();
            steps.append(log);
        }
        return steps.join(QLatin1Char('/'));
    }

    int redoCount()
    {
        int count = 0;
        for (; manager.canRedo() && count < 100; ++count)
            manager.redo();
        return count;
    }

    UndoManager manager;
    QString log;

private:
    void add(QChar letter)
    {
        manager.registerUndo(this, [this, letter] {
            log += letter;
            add(letter.isLower() ? letter.toUpper() : letter.toLower());
        });
    }
};

struct TurnCase
{
    const char *script;
    const char *steps;
    int redo;
};

} // namespace

TEST(UndoManagerTest, StepsFollowTurnsGroupsAndUndo)
{
    ui::testing::Session session;
    const TurnCase cases[] = {
        {"ab", "ba", 0}, // one turn, one step; later registrations undo first
        {"a|b", "b/a", 0}, // the next turn closes the step
        {"a!b", "b/a", 0}, // a user input event starts a new turn
        {"(a|b)|c", "c/ba", 0}, // an explicit group holds the step across turns
        {"((a)b)", "ba", 0}, // nested groups make one step
        {"(|)|", "", 0}, // empty steps are dropped
        {"a-b+c", "ca", 0}, // nothing registers while disabled
        {"a--b+c+d", "da", 0}, // the counter nests
        {"ab<", "", 1}, // undo closes the open step and undoes it whole
        {"a|b|<", "a", 1}, // registrations during undo form the redo step
        {"a|<>", "a", 0}, // redo makes the undo step again
        {"a|b|<c", "c/a", 0}, // a new registration empties the redo stack
        {"a|b|<<>", "a", 1}, // redo leaves the rest of the redo stack
    };
    for (const TurnCase &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Script(QString::fromLatin1(c.script)).undoAll(), QString::fromLatin1(c.steps));
        EXPECT_EQ(Script(QString::fromLatin1(c.script)).redoCount(), c.redo);
    }
}

TEST(UndoManagerTest, NamesFollowTheStepThroughUndoAndRedo)
{
    ui::testing::Session session;
    Script script(QStringLiteral("a|"));
    UndoManager &m = script.manager;
    m.setActionName(QStringLiteral("Typing"));
    EXPECT_EQ(m.undoActionName(), QStringLiteral("Typing"));
    m.registerUndo(&m, [] {});
    m.setActionName(QStringLiteral("Expansion"));
    EXPECT_EQ(m.undoActionName(), QStringLiteral("Expansion"));
    m.undo();
    EXPECT_EQ(m.redoActionName(), QString()); // the step registered nothing while undone, so it left no redo step
    EXPECT_EQ(m.undoActionName(), QStringLiteral("Typing"));
    m.undo();
    EXPECT_EQ(m.redoActionName(), QStringLiteral("Typing"));
    EXPECT_FALSE(m.isUndoing());
}

TEST(UndoManagerTest, UndoingAndRedoingFlagsHoldOnlyDuringTheActions)
{
    ui::testing::Session session;
    UndoManager m;
    QStringList seen;
    std::function<void()> action = [&] {
        seen.append(QStringLiteral("%1%2").arg(m.isUndoing()).arg(m.isRedoing()));
        m.registerUndo(&m, action);
    };
    m.registerUndo(&m, action);
    m.undo();
    m.redo();
    EXPECT_EQ(seen, QStringList({QStringLiteral("10"), QStringLiteral("01")}));
    EXPECT_FALSE(m.isUndoing() || m.isRedoing());
}

TEST(UndoManagerTest, RemovingATargetKeepsOthersSteps)
{
    ui::testing::Session session;
    UndoManager m;
    int view = 0;
    int other = 0;
    QStringList log;
    const auto add
        = [&](const void *target, const QString &name) { m.registerUndo(target, [&log, name] { log.append(name); }); };
    add(&view, QStringLiteral("view 1"));
    pumpMainQueue();
    add(&other, QStringLiteral("other"));
    add(&view, QStringLiteral("view 2"));
    pumpMainQueue();
    add(&view, QStringLiteral("view 3"));
    pumpMainQueue();
    m.removeAllActions(&view);
    ASSERT_TRUE(m.canUndo());
    m.undo();
    EXPECT_EQ(log, QStringList({QStringLiteral("other")}));
    EXPECT_FALSE(m.canUndo());

    add(&view, QStringLiteral("again"));
    m.removeAllActions();
    EXPECT_FALSE(m.canUndo());
    EXPECT_EQ(m.groupingLevel(), 0);
}

TEST(UndoManagerTest, UndoInsideAnOpenGroupIsRefused)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    ui::testing::Session session;
    UndoManager m;
    bool undone = false;
    m.beginGrouping();
    m.registerUndo(&m, [&] { undone = true; });
    m.undo();
    EXPECT_FALSE(undone);
    m.endGrouping();
    m.undo();
    EXPECT_TRUE(undone);
}
