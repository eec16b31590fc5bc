// The cost of a script snippet against the script engine it runs in.
//
//   BM_ScriptSnippet  the one-off expansion of a snippet whose script is Quillspinner.appendOutput("x"): the pass
//                     over its source, a fresh context with its bridge, the time-limit watchdog, the run and the
//                     pass over its output
//   BM_NewJSEngine    a script engine made, "1+1" evaluated, the engine destroyed: the floor

#include "Common/Expansion/VLQSExpansion.h"
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Common/Library/VLQSSnippet.h"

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
    for (auto _ : state) {
        QJSEngine engine;
        benchmark::DoNotOptimize(engine.evaluate(QStringLiteral("1+1")));
    }
}
BENCHMARK(BM_NewJSEngine)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
