// The search across all groups of a library of 100,000 snippets in 1,000 groups (realistic texts and labels), on
// real widgets offscreen:
//
//   BM_SearchKeystroke/<n>  one more character in the search bar, through to the laid-out results table
//   BM_BareScan/<n>         case-sensitive `contains` of the same queries over the same three texts of every
//                           snippet, no folding, no widgets: the floor of any search
//   BM_SearchSnapshot/<n>   a snapshot of the library taken on the access queue and installed, as after a store
//                           change (the texts read and folded once there)
//
// Target: BM_SearchKeystroke ≤ 3 × BM_BareScan.

#include "BenchLibrary.h"
#include "BenchMain.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/SearchController.h"
#include "Platform/UI/views/SearchBar.h"
#include "qstouch/Classes/Snippets/VLQSSearchControllerQS.h"
#include "qstouch/Classes/Snippets/VLQSSnippetSearchTableViewController.h"
#include "tests/support/StoreLibrary.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Typed one character at a time, as a user looks for a snippet; each step is one keystroke.
const QStringList kQueries = {QStringLiteral("r"), QStringLiteral("re"), QStringLiteral("reg"), QStringLiteral("rega"),
    QStringLiteral("regar"), QStringLiteral("regard"), QStringLiteral("n"), QStringLiteral("no"), QStringLiteral("noo"),
    QStringLiteral("noon")};

// The screen whose table the search bar heads, as the group list's.
class TableScreen : public ui::ViewController
{
public:
    ui::TableView *table() { return static_cast<ui::TableView *>(view()); }

protected:
    void loadView() override { setView(new ui::TableView); }
};

// The session, the store's library and a table headed by the search bar, as the group list has it: made once.
struct Stage
{
    explicit Stage(int snippets)
    {
        groups = benchlibrary::makeLibrary(snippets, 100);
        qstest::installLibrary(*VLQSSnippetsController::snippetsController(), groups,
            QVariantMap {{QStringLiteral("groupsQS5"), benchlibrary::listingOf(groups)}});
        auto root = std::make_shared<TableScreen>();
        table = root->table();
        navigation = std::make_shared<ui::NavigationController>(root);
        session.window().setRootViewController(navigation);
        results = std::make_shared<VLQSSnippetSearchTableViewController>();
        search = VLQSSearchControllerQS::vlqs_searchResultsController(
            results, std::weak_ptr<ui::SearchResultsUpdating>(results), *table);
        ui::testing::pumpMainQueue();
    }

    // Until the next snapshot is installed.
    void waitForSnapshot(int installed)
    {
        while (results->snapshotsInstalled() <= installed)
            ui::testing::pumpMainQueue();
    }

    ui::testing::Session session {platform::Device::InterfaceIdiom::Tablet};
    benchlibrary::GroupList groups;
    ui::TableView *table = nullptr;
    std::shared_ptr<ui::NavigationController> navigation;
    std::shared_ptr<VLQSSnippetSearchTableViewController> results;
    std::shared_ptr<ui::SearchController> search;
};

std::unique_ptr<Stage> g_stage;

Stage &stage(int snippets)
{
    if (!g_stage)
        g_stage = std::make_unique<Stage>(snippets);
    return *g_stage;
}

void BM_SearchKeystroke(benchmark::State &state)
{
    Stage &s = stage(int(state.range(0)));
    const int installed = s.results->snapshotsInstalled();
    s.search->setActive(true);
    s.search->searchBar()->setText(QStringLiteral("x"));
    s.waitForSnapshot(installed);
    ui::testing::pumpMainQueue();
    qsizetype step = 0;
    double found = 0;
    for (auto _ : state) {
        s.search->searchBar()->setText(kQueries.at(step++ % kQueries.size()));
        ui::TableView &table = *s.results->tableView();
        table.viewport()->repaint();
        for (int section = 0; section < table.numberOfSections(); ++section)
            found += table.numberOfRows(section);
    }
    state.counters["rows"] = found / double(state.iterations());
    s.search->setActive(false);
    ui::testing::pumpMainQueue();
}
BENCHMARK(BM_SearchKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BareScan(benchmark::State &state)
{
    Stage &s = stage(int(state.range(0)));
    QList<std::shared_ptr<VLQSSnippet>> snippets;
    for (const auto &group : s.groups)
        snippets.append(group->snippets());
    const benchlibrary::SearchTexts searched = benchlibrary::searchTextsOf(snippets);
    qsizetype step = 0;
    double found = 0;
    for (auto _ : state) {
        const auto matches = benchlibrary::bareScan(searched, kQueries.at(step++ % kQueries.size()));
        found += double(matches.size());
        benchmark::DoNotOptimize(matches);
    }
    state.counters["rows"] = found / double(state.iterations());
}
BENCHMARK(BM_BareScan)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SearchSnapshot(benchmark::State &state)
{
    Stage &s = stage(int(state.range(0)));
    for (auto _ : state) {
        const int installed = s.results->snapshotsInstalled();
        s.results->buildSnippetsForGroupUUIDs(false);
        s.waitForSnapshot(installed);
    }
}
BENCHMARK(BM_SearchSnapshot)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv, [] { g_stage.reset(); });
}
