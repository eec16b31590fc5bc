// Start-up, as whole processes: offscreen, the tablet layout, each in a runtime folder of its own (so no running
// instance takes the launch over), all on one home holding a 100,000-snippet library in 100 groups and its group-list
// proxy. Repetitions run interleaved; the medians are what count.
//
//   BM_StartBareWindow                 this program again, as a plain Qt application showing one empty 1024 x 768
//                                      window and quitting after its first frame: the floor
//   BM_StartToGroupNames/100000        qstouch until the first frame showing the group names (the proxy file's)
//   BM_StartToLibraryLoaded/100000     qstouch until the first frame showing the loaded library's names
//
// Target: group names in at most 1.5 times the bare window.

#include "BenchLibrary.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "tests/TestPaths.h"
#include "tests/support/StoreLibrary.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr char kBareWindowArgument[] = "--bare-window";
// A start that takes longer has hung (before the application's own launch quits on its first frame, it never ends).
constexpr int kTimeoutMilliseconds = 60000;

std::string g_self;
QString g_home;

// The child's environment: ours, with these set.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>> &values)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto &[name, value] : values)
            replaced = replaced || text.rfind(name + "=", 0) == 0;
        if (!replaced)
            entries.push_back(text);
    }
    for (const auto &[name, value] : values)
        entries.push_back(name + "=" + value);
    return entries;
}

// Runs the program to its end; *seconds is the time from the start to its "first frame" line on standard output (the
// application keeps working after it: a quit lets a running load end first). Its exit status, or an error text.
bool runToEnd(const std::string &program, const std::vector<std::string> &args,
    const std::vector<std::pair<std::string, std::string>> &environment, double *seconds, std::string *error)
{
    // Each start gets its own runtime folder, where the URL sockets of a running instance would be.
    QTemporaryDir runtime;
    if (!runtime.isValid()
        || !QFile::setPermissions(
            runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        *error = "no runtime folder";
        return false;
    }
    auto values = environment;
    values.emplace_back("XDG_RUNTIME_DIR", runtime.path().toStdString());
    values.emplace_back("QT_QPA_PLATFORM", "offscreen");
    values.emplace_back("QUILLSPINNER_HOME", g_home.toStdString());
    const std::vector<std::string> envStrings = environmentWith(values);
    std::vector<char *> env;
    for (const std::string &entry : envStrings)
        env.push_back(const_cast<char *>(entry.c_str()));
    env.push_back(nullptr);
    std::vector<char *> argv {const_cast<char *>(program.c_str())};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        *error = "no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        *error = "cannot start " + program + ": " + std::strerror(spawned);
        return false;
    }
    // The first frame: the line, or the end of the output when the program ends without one.
    std::string text;
    for (;;) {
        pollfd fd {output[0], POLLIN, 0};
        if (poll(&fd, 1, kTimeoutMilliseconds) <= 0)
            break;
        char buffer[256];
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got <= 0 || (text.append(buffer, size_t(got)), text.find("first frame\n") != std::string::npos))
            break;
    }
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    close(output[0]);
    // Wait on a process descriptor, so that the wait wakes at the exit and can still give up.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd fd {pidfd, POLLIN, 0};
        const int ready = poll(&fd, 1, kTimeoutMilliseconds);
        close(pidfd);
        if (ready <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            *error = "no first frame within " + std::to_string(kTimeoutMilliseconds / 1000) + " s";
            return false;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return false;
    }
    return true;
}

void timeStarts(benchmark::State &state, const std::string &program, const std::vector<std::string> &args,
    const std::vector<std::pair<std::string, std::string>> &environment)
{
    // A start that failed once fails every repetition: the others are not waited for again.
    static std::map<std::string, std::string> failures;
    std::string name = program;
    for (const auto &[variable, value] : environment)
        name += " " + variable + "=" + value;
    for (auto _ : state) {
        std::string error;
        if (const auto failed = failures.find(name); failed != failures.end())
            error = failed->second;
        double seconds = 0;
        if (const auto failed = failures.find(name);
            failed == failures.end() && !runToEnd(program, args, environment, &seconds, &error))
            failures.emplace(name, error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_StartBareWindow(benchmark::State &state)
{
    timeStarts(state, g_self, {kBareWindowArgument}, {});
}

void BM_StartToGroupNames(benchmark::State &state)
{
    timeStarts(state, qstest::programPath(QStringLiteral("qstouch")).toStdString(), {},
        {{"QS_QUIT_AFTER_FIRST_FRAME", "groups"}});
}

void BM_StartToLibraryLoaded(benchmark::State &state)
{
    timeStarts(state, qstest::programPath(QStringLiteral("qstouch")).toStdString(), {},
        {{"QS_QUIT_AFTER_FIRST_FRAME", "loaded"}});
}

// The floor: a plain widget application's window, ended after its first paint.
class QuitAfterFirstPaint : public QObject
{
    bool m_seen = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, qApp, [] {
                std::fputs("first frame\n", stdout);
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }
};

int runBareWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1024, 768);
    QuitAfterFirstPaint filter;
    window.installEventFilter(&filter);
    window.show();
    return app.exec();
}

// The library of `snippets` snippets in groups of 1,000, written as the settings package where the application
// looks for it, with its group-list proxy.
bool writeHome(int snippets)
{
    VLQSStatsController::setDeviceIdentifierSourceForTesting(
        [] { return QStringLiteral("11111111-2222-3333-4444-555555555555"); });
    VLQSSettingsFileManager::initContainerURLWithAppGroupID(kVLQSDefaultAppGroupID);
    platform::Error error;
    const auto manager = VLQSSettingsFileManager::defaultFileManagerWithError(&error);
    if (!manager) {
        std::fprintf(stderr, "no settings folder: %s\n", qPrintable(error.description()));
        return false;
    }
    const auto store = VLQSSnippetsController::snippetsController();
    const benchlibrary::GroupList groups = benchlibrary::makeLibrary(snippets);
    QVariantMap blobs;
    qstest::installLibrary(*store, groups, QVariantMap {{QStringLiteral("groupsQS5"), benchlibrary::listingOf(groups)}},
        qstest::MarkLoaded::No);
    store->exclusive([&] { blobs = VLQSSettingsPackageFormat::dataBlobsForSettings(*store, &error, nullptr); });
    if (!error.isNull()) {
        std::fprintf(stderr, "cannot build the package: %s\n", qPrintable(error.description()));
        return false;
    }
    bool written = false;
    manager->writeData(
        blobs, std::nullopt, [&written](const QDateTime &) { written = true; },
        [](const platform::Error &failure) {
            std::fprintf(stderr, "writing the package failed: %s\n", qPrintable(failure.description()));
        });
    bool proxy = false;
    store->exclusive([&] { proxy = store->saveGroupsProxy(); });
    // This process must not hold on to the files while the application starts on them.
    manager->stopPresentingSettings();
    manager->waitUntilIdle(30000);
    qstest::clearLibrary(*store);
    // The tablet opens on the half it showed last: the groups, and no first-launch introduction over them.
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setBool(true, QStringLiteral("iPadGroupsVsNotes"));
    defaults.setBool(true, QStringLiteral("introFirstLaunch"));
    defaults.setObject(QStringLiteral("GroupView"), QStringLiteral("startLocation"));
    const bool savedDefaults = defaults.synchronize();
    return written && proxy && savedDefaults;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kBareWindowArgument) == 0)
        return runBareWindow(argc, argv);
    g_self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toStdString();

    // The application's home for every start: never the user's.
    QTemporaryDir home;
    // QS_BENCH_KEEP_HOME keeps it, to start the application by hand on the same library.
    if (qEnvironmentVariableIsSet("QS_BENCH_KEEP_HOME")) {
        home.setAutoRemove(false);
        std::fprintf(stderr, "home: %s\n", qPrintable(home.path()));
    }
    g_home = home.path();
    qputenv("QUILLSPINNER_HOME", g_home.toUtf8());
    QCoreApplication app(argc, argv);

    // Interleaved repetitions unless asked otherwise: a slow minute of the machine then touches every benchmark alike.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool chosen = false;
    for (int i = 1; i < argc; ++i)
        chosen = chosen || std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    if (!chosen)
        args.push_back(interleave.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());

    constexpr int kSnippets = 100000;
    if (!writeHome(kSnippets))
        return 1;
    const auto configure = [](benchmark::internal::Benchmark *benchmark) {
        benchmark->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true)->UseManualTime()->Unit(
            benchmark::kMillisecond);
    };
    configure(benchmark::RegisterBenchmark("BM_StartBareWindow", BM_StartBareWindow));
    configure(benchmark::RegisterBenchmark("BM_StartToGroupNames", BM_StartToGroupNames)->Arg(kSnippets));
    configure(benchmark::RegisterBenchmark("BM_StartToLibraryLoaded", BM_StartToLibraryLoaded)->Arg(kSnippets));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
