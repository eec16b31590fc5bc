// Scrolling and reloading a 1024 x 768 table of value1 cells, against QListView on the same rows.

#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <memory>

using ui::IndexPath;
using ui::TableView;
using ui::TableViewCell;

namespace {

class Rows : public ui::TableDataSource
{
public:
    explicit Rows(int count)
        : m_count(count)
    { }
    int numberOfRows(TableView &, int) override { return m_count; }
    TableViewCell *cellForRow(TableView &table, IndexPath path) override
    {
        // Both uses of the identifier must agree, or no cell would be found for reuse and each
        // request would create one.
        auto *cell = table.dequeueReusableCell(QStringLiteral("row"));
        if (!cell)
            cell = new TableViewCell(TableViewCell::Style::Value1, QStringLiteral("row"));
        // A reused cell may still hold an earlier row's contents, so all three settings are made
        // again each time.
        cell->textLabel()->setText(QStringLiteral("Snippet %1").arg(path.row));
        cell->detailTextLabel()->setText(QString::number(path.row % 97));
        cell->setAccessoryType(TableViewCell::AccessoryType::DisclosureIndicator);
        return cell;
    }

private:
    int m_count;
};

// One 40-pixel step down, back to the top at the end, painted at once.
void scrollStep(QAbstractScrollArea &area)
{
    QScrollBar *bar = area.verticalScrollBar();
    // With a maximum of 100 the positions run 0, 40, 80 and then 0 again, since 120 is past the
    // end.
    const int next = bar->value() + 40;
    bar->setValue(next > bar->maximum() ? 0 : next);
    // update() would only schedule the painting, and the timed loops run no event loop to deliver
    // it.
    area.viewport()->repaint();
}

std::unique_ptr<TableView> makeTable(const std::shared_ptr<Rows> &rows)
{
    auto table = std::make_unique<TableView>();
    table->setDataSource(rows);
    table->resize(1024, 768);
    table->show();
    // Lets the first showing and layout happen here, outside the timed loops.
    QApplication::processEvents();
    return table;
}

void BM_TableScrollStep(benchmark::State &state)
{
    auto rows = std::make_shared<Rows>(int(state.range(0)));
    auto table = makeTable(rows);
    for (auto _ : state)
        scrollStep(*table);
}
BENCHMARK(BM_TableScrollStep)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_QtListViewScrollStep(benchmark::State &state)
{
    QStringList strings;
    for (int row = 0; row < state.range(0); ++row)
        strings << QStringLiteral("Snippet %1").arg(row);
    QStringListModel model(strings);
    QListView view;
    view.setModel(&model);
    view.setUniformItemSizes(true);
    // In per-item mode the bar counts rows, and the 40 of scrollStep() would skip 40 rows instead
    // of 40 pixels.
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setGridSize(QSize(1024, 44));
    QFont font;
    font.setPixelSize(17);
    view.setFont(font);
    view.resize(1024, 768);
    view.show();
    QApplication::processEvents();
    for (auto _ : state)
        scrollStep(view);
}
BENCHMARK(BM_QtListViewScrollStep)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TableReload(benchmark::State &state)
{
    auto rows = std::make_shared<Rows>(int(state.range(0)));
    auto table = makeTable(rows);
    for (auto _ : state) {
        table->reloadData();
        // Puts the painting of the reloaded rows inside the measured time.
        table->viewport()->repaint();
    }
}
BENCHMARK(BM_TableReload)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed; a
    // platform already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Comes after QApplication, which has taken Qt's own options out of argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
