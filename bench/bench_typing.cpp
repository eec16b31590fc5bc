// Typing into a text view: what one key event costs with the expansion delegate in front of the view, against the
// bare view. Real key events go to one offscreen ui::TextView; the library is 100,000 snippets in 1,000 groups,
// every abbreviation ending in its serial number, so typed words complete none.
//
//   BM_TypeBare                 a key with no delegate
//   BM_TypeMiss/<snippets>      a key the delegate follows and looks up, completing no abbreviation
//   BM_TypeExpand/<snippets>    the key completing a 60-character snippet's abbreviation (the earlier keys untimed)
//
// Targets: BM_TypeMiss ≤ 1.10 × BM_TypeBare, BM_TypeExpand ≤ 10 × BM_TypeBare.

#include "BenchLibrary.h"
#include "BenchMain.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/text/UndoManager.h"
#include "qstouch/SDK/VLQSDelegateController.h"
#include "tests/support/StoreLibrary.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const QString kTyped = QStringLiteral("please send your notes before noon thanks ");
const QString kAbbreviation = QStringLiteral("qqexp");
const QString kExpansion = QStringLiteral("Thanks for your message, I will get back to you before noon.");
// The view is emptied (untimed) before its text grows long enough to slow a key down.
constexpr qsizetype kLongestText = 200;

// The window with the one view, focused, and the library in the store: made once, for every benchmark.
struct Typing
{
    QWidget window;
    ui::TextView *view = nullptr;
    ui::UndoManager undo;
    std::shared_ptr<VLQSDelegateController> controller;
    int snippets = 0;

    Typing()
    {
        window.resize(480, 320);
        view = new ui::TextView(&window);
        view->setGeometry(10, 10, 460, 300);
        view->setUndoManager(&undo);
        window.show();
        QApplication::setActiveWindow(&window);
        view->setFocus();
        QApplication::processEvents();
    }

    void install(int snippetCount)
    {
        if (snippets == snippetCount)
            return;
        snippets = snippetCount;
        benchlibrary::GroupList groups = benchlibrary::makeLibrary(snippetCount, snippetCount / 1000);
        auto snippet = VLQSSnippet::create();
        snippet->setAbbreviation(kAbbreviation);
        snippet->setPlainText(kExpansion);
        snippet->setGroup(groups.first());
        groups.first()->addSnippet(snippet);
        qstest::installLibrary(*VLQSSnippetsController::snippetsController(), groups,
            QVariantMap {{QStringLiteral("ExpandImmediately"), true}, {QStringLiteral("PlaySound"), false}});
    }

    // A new delegate (or none) begins editing an empty view.
    void use(const std::shared_ptr<VLQSDelegateController> &delegate)
    {
        controller = delegate;
        view->clearFocus();
        view->setDelegate(delegate);
        restart();
    }

    void restart()
    {
        view->clearFocus();
        view->setText(QString(""));
        undo.removeAllActions();
        view->setFocus();
        QApplication::processEvents();
    }

    // A key press and its release, as the window system delivers them.
    void key(QChar c)
    {
        const int code = c == u' ' ? Qt::Key_Space : int(Qt::Key_A) + (c.toLower().unicode() - u'a');
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
        QApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(c));
        QApplication::sendEvent(view, &release);
    }
};

// Made on first use, gone before the application.
std::unique_ptr<Typing> g_typing;

Typing &typing()
{
    if (!g_typing)
        g_typing = std::make_unique<Typing>();
    return *g_typing;
}

// Keys of ordinary words, one timed key per iteration.
void typeWords(benchmark::State &state, Typing &t)
{
    qsizetype next = 0;
    qsizetype typed = 0;
    for (auto _ : state) {
        t.key(kTyped.at(next));
        next = (next + 1) % kTyped.size();
        if (++typed == kLongestText) {
            state.PauseTiming();
            if (t.view->text().size() != kLongestText)
                state.SkipWithError("a typed word expanded");
            t.restart();
            typed = 0;
            next = 0;
            state.ResumeTiming();
        }
    }
}

void BM_TypeBare(benchmark::State &state)
{
    Typing &t = typing();
    t.use(nullptr);
    typeWords(state, t);
}

void BM_TypeMiss(benchmark::State &state)
{
    Typing &t = typing();
    t.install(int(state.range(0)));
    t.use(std::make_shared<VLQSDelegateController>());
    typeWords(state, t);
}

void BM_TypeExpand(benchmark::State &state)
{
    Typing &t = typing();
    t.install(int(state.range(0)));
    t.use(std::make_shared<VLQSDelegateController>());
    const QString start = kAbbreviation.chopped(1);
    for (auto _ : state) {
        state.PauseTiming();
        t.restart();
        for (const QChar c : start)
            t.key(c);
        state.ResumeTiming();
        t.key(kAbbreviation.back());
        state.PauseTiming();
        if (t.view->text() != kExpansion) {
            state.SkipWithError("the view does not hold the expansion");
            break;
        }
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_TypeBare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeMiss)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeExpand)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv, [] { g_typing.reset(); });
}
