// The dates one expansion of date macros formats: seven single fields as the old-style codes give them ("%Y", "%B",
// "%d", "%A", "%H", "%M", "%p"), two "%date:" patterns and one date-arithmetic term (a day added by a calendar, then
// formatted), in en_US and New York time.
//
//   BM_FormatDates/10        formatters and a calendar made once and held by the caller
//   BM_FormatDatesCached/10  the same through DateFormatter::formatCached: the thread's kept formatter, looked up
//   BM_FormatDatesFresh/10   a formatter made (cloned from its prototype) for every format, the calendar made once

#include "Platform/Foundation/Time/Calendar.h"
#include "Platform/Foundation/Time/DateFormatter.h"

#include <QDateTime>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <vector>

using platform::Calendar;
using platform::DateFormatter;

namespace {

const QString kLocale = QStringLiteral("en_US");
const QString kTimeZone = QStringLiteral("America/New_York");
const QDateTime kDate(QDate(2024, 3, 9), QTime(22, 7, 9), Qt::UTC);

// Seven fields, two patterns, and last the pattern the sum is formatted with.
const QStringList kPatterns = {QStringLiteral("yyyy"), QStringLiteral("MMMM"), QStringLiteral("dd"),
    QStringLiteral("EEEE"), QStringLiteral("HH"), QStringLiteral("mm"), QStringLiteral("a"),
    QStringLiteral("EEEE, MMMM d, y"), QStringLiteral("h:mm a"), QStringLiteral("yyyy-MM-dd")};
const qsizetype kSumIndex = kPatterns.size() - 1;

// Runs n formats (n = the range) in turn over the ten, `format(index, date)` making one.
template<typename Format> void runFormats(benchmark::State &state, const Calendar &calendar, Format format)
{
    const qsizetype count = qsizetype(state.range(0));
    for (auto _ : state) {
        for (qsizetype i = 0; i < count; ++i) {
            const qsizetype index = i % kPatterns.size();
            const QDateTime date = index == kSumIndex ? calendar.dateByAdding(Calendar::Unit::Day, 1, kDate) : kDate;
            QString text = format(index, date);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_FormatDates(benchmark::State &state)
{
    const Calendar calendar(kLocale, kTimeZone);
    std::vector<DateFormatter> formatters;
    for (const QString &pattern : kPatterns)
        formatters.emplace_back(pattern, kLocale, kTimeZone);
    runFormats(state, calendar,
        [&](qsizetype index, const QDateTime &date) { return formatters[size_t(index)].format(date); });
}

void BM_FormatDatesCached(benchmark::State &state)
{
    const Calendar calendar(kLocale, kTimeZone);
    runFormats(state, calendar, [](qsizetype index, const QDateTime &date) {
        return DateFormatter::formatCached(kPatterns[index], kLocale, kTimeZone, date);
    });
}

void BM_FormatDatesFresh(benchmark::State &state)
{
    const Calendar calendar(kLocale, kTimeZone);
    runFormats(state, calendar, [](qsizetype index, const QDateTime &date) {
        return DateFormatter(kPatterns[index], kLocale, kTimeZone).format(date);
    });
}

} // namespace

BENCHMARK(BM_FormatDates)->Arg(10);
BENCHMARK(BM_FormatDatesCached)->Arg(10);
BENCHMARK(BM_FormatDatesFresh)->Arg(10);

BENCHMARK_MAIN();
