// Reads and writes a large snippet library (about 60 MB of XML written by
// plistlib) and compares our reader with plistlib's `loads` on the same bytes.

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "tests/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

using platform::PropertyList;

namespace {

// Filled by main before the benchmarks run: the readers take the two byte arrays, the writers the
// parsed value.
QByteArray g_xml;
QByteArray g_binary;
QVariant g_value;

// Generated once next to this program; the script lives in the source tree.
QString libraryPath()
{
    // Needs the application object, which main creates first.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/library.plist");
}

bool ensureLibrary()
{
    const QString path = libraryPath();
    // An existing file is taken as it is, so a changed script has an effect only after the old
    // file is removed.
    if (QFileInfo::exists(path))
        return true;
    std::printf("Generating %s with plistlib...\n", qPrintable(path));
    // Flushed so that the message appears before the wait for the script begins.
    std::fflush(stdout);
    // A script that cannot start or crashes gives a negative status; the file is checked as well,
    // in case the script ends normally without writing it.
    const int status = QProcess::execute(
        QStringLiteral("python3"), {qstest::sourcePath(QStringLiteral("bench/make_library_plist.py")), path});
    return status == 0 && QFileInfo::exists(path);
}

// plistlib's best of three `loads` on the same file, in seconds; negative on failure.
double plistlibSeconds()
{
    QProcess python;
    python.start(QStringLiteral("python3"),
        {QStringLiteral("-c"),
            QStringLiteral("import plistlib, sys, time\n"
                           "data = open(sys.argv[1], 'rb').read()\n"
                           "best = float('inf')\n"
                           "for _ in range(3):\n"
                           "    start = time.perf_counter()\n"
                           "    plistlib.loads(data)\n"
                           "    best = min(best, time.perf_counter() - start)\n"
                           "print(best)\n"),
            libraryPath()});
    // Waits without a time limit, since three parses of a large file can take longer than the
    // default timeout. The script reads the file before its clock starts, so only parsing is
    // timed.
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return -1;
    bool ok = false;
    const double seconds = python.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

void readXml(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::read(g_xml));
    state.SetBytesProcessed(state.iterations() * g_xml.size());
}

void writeXml(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::writeXml(g_value));
    // Counts the bytes of the file that was read, not those writeXml returns, so that the rate is
    // on the same scale as readXml's.
    state.SetBytesProcessed(state.iterations() * g_xml.size());
}

void readBinary(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::read(g_binary));
    state.SetBytesProcessed(state.iterations() * g_binary.size());
}

void writeBinary(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::writeBinary(g_value));
    // g_binary came from the same call on the same value, so its size stands for the output of one
    // iteration.
    state.SetBytesProcessed(state.iterations() * g_binary.size());
}

// Keeps each benchmark's best repetition (seconds per iteration) for the
// comparison printed at the end: best of three, as plistlib is timed.
class Reporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Repetitions also produce aggregate runs such as mean and deviation, which are not
            // timings to take a minimum of.
            if (run.run_type != Run::RT_Iteration)
                continue;
            // The accumulated time covers the whole run: 1.2 s over 4 iterations is 0.3 s each.
            const double perIteration = run.real_accumulated_time / double(run.iterations);
            // The bare function name leaves out the suffixes the library adds for repetitions and
            // real time, so main can look it up by the registered name.
            const auto [it, inserted] = seconds.try_emplace(run.run_name.function_name, perIteration);
            if (!inserted)
                it->second = std::min(it->second, perIteration);
        }
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> seconds;
};

void configure(benchmark::internal::Benchmark *benchmark)
{
    // Wall time, because the Python side is timed with a wall clock too.
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->MinTime(1.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    if (!ensureLibrary()) {
        std::fprintf(stderr, "could not generate %s\n", qPrintable(libraryPath()));
        return 1;
    }
    QFile file(libraryPath());
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    g_xml = file.readAll();
    // The first read in a process pays for fresh memory, as an application's start does.
    platform::Error error;
    // Started after the file is in memory, so disk reading is not counted.
    QElapsedTimer firstRead;
    firstRead.start();
    g_value = PropertyList::read(g_xml, &error);
    const double firstReadMilliseconds = double(firstRead.nsecsElapsed()) / 1e6;
    // Without a parsed value there is nothing for the write benchmarks or the binary form to work
    // on.
    if (!g_value.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }
    // Made from the parsed XML, so both formats hold the same library.
    g_binary = PropertyList::writeBinary(g_value);
    const double megabytes = double(g_xml.size()) / 1e6;
    std::printf("Library: %.1f MB of XML, %.1f MB binary\n", megabytes, double(g_binary.size()) / 1e6);
    std::printf("First PropertyList::read XML in this process: %.1f ms\n", firstReadMilliseconds);

    // This name is also the key of the lookup below; change both together.
    benchmark::RegisterBenchmark("PropertyList::read XML", readXml)->Apply(configure);
    benchmark::RegisterBenchmark("PropertyList::writeXml", writeXml)->Apply(configure);
    benchmark::RegisterBenchmark("PropertyList::read binary", readBinary)->Apply(configure);
    benchmark::RegisterBenchmark("PropertyList::writeBinary", writeBinary)->Apply(configure);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Runs after the benchmarks, so that Python does not compete with them for the processor.
    const double python = plistlibSeconds();
    const auto ours = reporter.seconds.find("PropertyList::read XML");
    // A name filter on the command line can leave the read benchmark out, and the map then has no
    // entry for it.
    if (python <= 0 || ours == reporter.seconds.end() || ours->second <= 0) {
        std::fprintf(stderr, "no comparison with plistlib (python3 failed or the read benchmark was filtered out)\n");
        // A missing Python time fails the program; a filtered-out benchmark does not.
        return python <= 0 ? 1 : 0;
    }
    std::printf("\nplistlib.loads:          %8.1f ms  %7.1f MB/s\n", python * 1e3, megabytes / python);
    std::printf("PropertyList::read XML:  %8.1f ms  %7.1f MB/s\n", ours->second * 1e3, megabytes / ours->second);
    // With 60 MB, 3 s for plistlib and 0.3 s here give 20 and 200 MB/s, printed as 10.0 times.
    std::printf("ours vs plistlib: %.1f times faster (target: 10 times, 200 MB/s)\n", python / ours->second);
    std::printf("first read in the process: %.1f ms\n", firstReadMilliseconds);
    return 0;
}
