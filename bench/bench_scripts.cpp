// The cost of a script snippet against the script engine it runs in. Scripts run in a helper process, so the floor
// is measured there too.
//
//   BM_ScriptSnippet         the one-off expansion of a snippet whose script is Quillspinner.appendOutput("x"): the
//                            pass over its source, a fresh session with its bridge (a fresh engine in the helper),
//                            the run with its bridge call and the pass over its output
//   BM_NewJSEngine           a fresh engine in the helper, "1+1" evaluated and its text read, the session ended:
//                            the floor
//   BM_NewJSEngineInProcess  a script engine made in this process, "1+1" evaluated, the engine destroyed
//   BM_ScriptHelperStart     the helper started until it is ready, then ended: what the first script of a process,
//                            or the first after a script broke its helper, waits for

#include "Common/Expansion/VLQSExpansion.h"
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Common/Expansion/VLQSJavaScriptHelperProtocol.h"
#include "Common/Expansion/VLQSJavaScriptIOParam.h"
#include "Common/Expansion/VLQSJavaScriptSession.h"
#include "Common/Library/VLQSSnippet.h"
#include "Platform/Services/System/HelperProcess.h"

#include <QCoreApplication>
#include <QJSEngine>

#include <benchmark/benchmark.h>

namespace {

void BM_ScriptSnippet(benchmark::State &state)
{
    auto snippet = VLQSSnippet::create();
    snippet->setAbbreviation(QStringLiteral("js"));
    snippet->setSnippetType(4);
    snippet->setPlainSnippetReplacement(QStringLiteral("Quillspinner.appendOutput(\"x\")"));
    for (auto _ : state) {
        VLQSExpansionEngine engine;
        engine.prep();
        const auto record = VLQSExpansion::expansionWithSnippet(snippet, QStringLiteral("js"));
        engine.expandSnippet(record, 0, false);
        if (record->plainText() != QStringLiteral("x"))
            state.SkipWithError("the script gave no output");
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ScriptSnippet)->Unit(benchmark::kMicrosecond);

void BM_NewJSEngine(benchmark::State &state)
{
    VLQSJavaScriptIOParam bridge;
    for (auto _ : state) {
        platform::Error error;
        const auto session = VLQSJavaScriptSession::create(bridge, &error);
        if (!session
            || session->evaluate(QStringLiteral("1+1"), std::chrono::seconds(2))
                != VLQSJavaScriptSession::Outcome::Value) {
            state.SkipWithError("no script session");
            break;
        }
        benchmark::DoNotOptimize(session->resultText());
    }
}
BENCHMARK(BM_NewJSEngine)->Unit(benchmark::kMicrosecond);

void BM_NewJSEngineInProcess(benchmark::State &state)
{
    for (auto _ : state) {
        QJSEngine engine;
        benchmark::DoNotOptimize(engine.evaluate(QStringLiteral("1+1")));
    }
}
BENCHMARK(BM_NewJSEngineInProcess)->Unit(benchmark::kMicrosecond);

void BM_ScriptHelperStart(benchmark::State &state)
{
    for (auto _ : state) {
        QString error;
        const auto helper = platform::HelperProcess::start(VLQSJavaScriptHelperProtocol::program(), {}, &error);
        QByteArray message;
        if (!helper || helper->channel().receive(&message) != platform::FramedChannel::Status::Ok) {
            state.SkipWithError("the helper did not start");
            break;
        }
        state.PauseTiming();
        helper->kill();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ScriptHelperStart)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
