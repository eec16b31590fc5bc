// Typing a note: one character typed into the compose screen while it is editing, which stores the note at once,
// with few and with many notes of about 1 KB in the store. The real screen on offscreen widgets.
//
//   BM_ComposeKeystroke/<notes>    one key event, the note stored
//
// Target: BM_ComposeKeystroke/1000 ≤ 2 × BM_ComposeKeystroke/10.

#include "BenchMain.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/System/ProcessState.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/TextView.h"
#include "qstouch/Classes/Compose/ComposeViewController.h"
#include "qstouch/Classes/Compose/DXSaveScrapController.h"
#include "tests/support/StoreLibrary.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The note is emptied (untimed) before it grows long enough to slow a key down by itself.
constexpr int kLongestNote = 200;

void storeNotes(int count)
{
    QVariantList list;
    const QString body = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(18);
    for (int i = 0; i < count; ++i)
        list << QVariantMap {{QStringLiteral("string"), QStringLiteral("%1 %2").arg(i).arg(body)},
            {QStringLiteral("datestore"), 700000000.0 - i}};
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(list, QStringLiteral("savedScrapList"));
    defaults.setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    defaults.synchronize();
    DXSaveScrapController::resetForTesting();
}

void key(QWidget *view, QChar c)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
    QApplication::sendEvent(view, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
    QApplication::sendEvent(view, &release);
}

void BM_ComposeKeystroke(benchmark::State &state)
{
    storeNotes(int(state.range(0)));
    qstest::installLibrary(*VLQSSnippetsController::snippetsController(), {});
    {
        ui::testing::Session session(platform::Device::InterfaceIdiom::Tablet);
        auto compose = std::make_shared<ComposeViewController>(QStringLiteral("ComposeView-iPad"));
        session.window().setRootViewController(compose);
        ui::testing::pumpMainQueue();
        compose->setEditing(true, false);
        ui::testing::pumpMainQueue();
        ui::TextView *view = compose->textView();
        int typed = 0;
        for (auto _ : state) {
            key(view, u'a');
            if (++typed == kLongestNote) {
                state.PauseTiming();
                view->setText(QString());
                typed = 0;
                state.ResumeTiming();
            }
        }
        if (DXSaveScrapController::sharedSaveScrapController().count() != state.range(0))
            state.SkipWithError("the store lost or gained a note");
        compose->setEditing(false, false);
    }
    platform::ProcessState::resetForTesting();
}

} // namespace

BENCHMARK(BM_ComposeKeystroke)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
