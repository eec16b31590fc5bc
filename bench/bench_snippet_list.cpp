// The snippet list of one group of 100,000 snippets (realistic texts, a label on every third), sorted "By Label",
// on real widgets offscreen:
//
//   BM_ListSearchKeystroke/<n>  one more character in the search field, through to the laid-out table
//   BM_BareScan/<n>             case-sensitive `contains` of the same queries over the same three texts, no folding,
//                               no widgets: the floor of any search
//   BM_OpenSnippetList/<n>      the list pushed until its first rows are laid out
//   BM_SortedSnippets/<n>       the group's sortedSnippets alone, sorted afresh
//
// Targets: BM_ListSearchKeystroke ≤ 3 × BM_BareScan; BM_OpenSnippetList ≤ 2 × BM_SortedSnippets.

#include "BenchLibrary.h"
#include "BenchMain.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/SearchController.h"
#include "Platform/UI/views/SearchBar.h"
#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"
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

// The session, the store's one group and a navigation controller in the window: made once.
struct Stage
{
    explicit Stage(int snippets)
    {
        auto groups = benchlibrary::makeLibrary(snippets, snippets);
        int serial = 0;
        for (const auto &snippet : groups.constFirst()->snippets()) {
            if (serial++ % 3 != 0)
                snippet->setLabel(std::nullopt);
        }
        group = groups.constFirst();
        platform::UserDefaults::standardUserDefaults().setObject(
            QStringLiteral("By Label"), QStringLiteral("SortSnippets"));
        qstest::installLibrary(*VLQSSnippetsController::snippetsController(), groups,
            QVariantMap {{QStringLiteral("groupsQS5"), benchlibrary::listingOf(groups)},
                {kVLQSPrimarySortKey, QStringLiteral("By Label")}, {kVLQSPrimaryAscendingKey, true}});
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        session.window().setRootViewController(navigation);
        ui::testing::pumpMainQueue();
    }

    // Pushed and pumped until its first rows are laid out.
    std::shared_ptr<DXSnippetListViewController> open()
    {
        auto list = std::make_shared<DXSnippetListViewController>();
        list->setUuidString(group->UIDString());
        navigation->push(list, false);
        while (
            !(list->isViewLoaded() && list->tableView()->numberOfRows(0) > 0 && list->tableView()->cellForRow({0, 0})))
            ui::testing::pumpMainQueue();
        return list;
    }

    void close()
    {
        navigation->popToRoot(false);
        ui::testing::pumpMainQueue();
    }

    ui::testing::Session session {platform::Device::InterfaceIdiom::Tablet};
    std::shared_ptr<VLQSSnippetGroup> group;
    std::shared_ptr<ui::NavigationController> navigation;
};

std::unique_ptr<Stage> g_stage;

Stage &stage(int snippets)
{
    if (!g_stage)
        g_stage = std::make_unique<Stage>(snippets);
    return *g_stage;
}

void BM_ListSearchKeystroke(benchmark::State &state)
{
    Stage &s = stage(int(state.range(0)));
    const auto list = s.open();
    ui::SearchController &search = *list->searchController();
    search.setActive(true);
    // The first search folds the texts once; the keystrokes after it fold only the query.
    search.searchBar()->setText(QStringLiteral("x"));
    ui::testing::pumpMainQueue();
    qsizetype step = 0;
    qsizetype found = 0;
    for (auto _ : state) {
        search.searchBar()->setText(kQueries.at(step++ % kQueries.size()));
        list->tableView()->viewport()->repaint();
        found += list->tableView()->numberOfRows(0);
    }
    state.counters["rows"] = double(found) / double(state.iterations());
    search.setActive(false);
    s.close();
}
BENCHMARK(BM_ListSearchKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BareScan(benchmark::State &state)
{
    Stage &s = stage(int(state.range(0)));
    const benchlibrary::SearchTexts searched = benchlibrary::searchTextsOf(s.group->snippets());
    qsizetype step = 0;
    qsizetype found = 0;
    for (auto _ : state) {
        const auto matches = benchlibrary::bareScan(searched, kQueries.at(step++ % kQueries.size()));
        found += matches.size();
        benchmark::DoNotOptimize(matches);
    }
    state.counters["rows"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_BareScan)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_OpenSnippetList(benchmark::State &state)
{
    Stage &s = stage(int(state.range(0)));
    for (auto _ : state) {
        const auto list = s.open();
        state.PauseTiming();
        s.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSnippetList)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SortedSnippets(benchmark::State &state)
{
    Stage &s = stage(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(s.group->sortedSnippets());
}
BENCHMARK(BM_SortedSnippets)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv, [] { g_stage.reset(); });
}
