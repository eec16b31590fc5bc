// Expansion costs, in en_US and New York time with a fixed clock.
//
//   BM_ExpandPlain/16384   the one-off expansion of a plain 16,384-character snippet with a "%" every hundred
//                          characters or so (no macro)
//   BM_CopyText/16384      a deep copy of that text, the floor to compare with
//   BM_ExpandMacros/10     one expansion of seven old-style codes, two "%date:" patterns and one arithmetic term:
//                          the formats of BM_FormatDates/10 in bench_dates
//   BM_ExpandNested/n      one expansion of a chain of n short snippets, each holding the next
//   BM_TextToHTML/65536    a plain text of 65,536 characters, about one in eight beyond ASCII (accented letters,
//                          dashes, CJK, an emoji), as HTML in UTF-8: a plain snippet converted for the fill-in form
//   BM_HtmlEscaped/65536   Qt's toHtmlEscaped of that text, the floor to compare with

#include "Common/Expansion/VLQSAttributedStringHTML.h"
#include "Common/Expansion/VLQSExpansion.h"
#include "Common/Expansion/VLQSExpansionEngine.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/TimeZone.h"
#include "qstouch/SDK/VLQSDelegateController.h"
#include "tests/support/StoreLibrary.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using SnippetPtr = std::shared_ptr<VLQSSnippet>;

SnippetPtr makeSnippet(const QString &abbreviation, const QString &text)
{
    auto snippet = VLQSSnippet::create();
    snippet->setAbbreviation(abbreviation);
    snippet->setPlainSnippetReplacement(text);
    return snippet;
}

// One group holding the snippets, installed as a change of the model.
void installSnippets(const QList<SnippetPtr> &snippets)
{
    auto store = VLQSSnippetsController::snippetsController();
    auto group = VLQSSnippetGroup::create();
    group->setExpandAfterMode(2);
    for (const SnippetPtr &snippet : snippets) {
        snippet->setGroup(group);
        group->addSnippet(snippet);
    }
    qstest::installLibrary(*store, {group});
    store->exclusive([&] { store->setLastTransactionTime(QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC)); });
}

QString plainText(qsizetype length)
{
    QString text;
    text.reserve(length);
    const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog and ");
    while (text.size() < length) {
        text += words;
        text += words;
        text += QStringLiteral("50% off ");
    }
    text.truncate(length);
    return text;
}

void BM_CopyText(benchmark::State &state)
{
    const QString text = plainText(state.range(0));
    for (auto _ : state) {
        QString copy(text.constData(), text.size());
        benchmark::DoNotOptimize(copy);
    }
}

void BM_ExpandPlain(benchmark::State &state)
{
    const SnippetPtr snippet = makeSnippet(QStringLiteral("plain"), plainText(state.range(0)));
    installSnippets({snippet});
    for (auto _ : state) {
        QString text = VLQSDelegateController::expansionStringForSnippet(snippet);
        benchmark::DoNotOptimize(text);
    }
}

// One outermost pass over the snippet's text, as the typing path runs it.
void expandRepeatedly(benchmark::State &state, const SnippetPtr &snippet, qsizetype expectedLength = -1)
{
    VLQSExpansionEngine engine;
    for (auto _ : state) {
        engine.prep();
        const auto record = VLQSExpansion::expansionWithSnippet(snippet, snippet->abbreviation());
        QString text = *snippet->plainText();
        std::optional<platform::AttributedString> formatted;
        engine.formatPlainText(text, formatted, snippet, snippet->abbreviation(), 0, record, nullptr, nullptr,
            VLQSExpansionEngine::Outermost, false);
        if (expectedLength >= 0 && text.size() != expectedLength)
            state.SkipWithError("the expansion is not what the chain makes");
        benchmark::DoNotOptimize(text);
    }
}

void BM_ExpandMacros(benchmark::State &state)
{
    const SnippetPtr snippet = makeSnippet(QStringLiteral("dates"),
        QStringLiteral("%Y %B %d %A %H %M %p %date:EEEE, MMMM d, y% %date:h:mm a% %@+1D%date:yyyy-MM-dd%"));
    installSnippets({snippet});
    expandRepeatedly(state, snippet);
}

void BM_ExpandNested(benchmark::State &state)
{
    const qsizetype levels = state.range(0);
    QList<SnippetPtr> chain;
    for (qsizetype level = 0; level < levels; ++level) {
        chain.append(makeSnippet(QStringLiteral("c%1").arg(level),
            level == levels - 1 ? QStringLiteral("end") : QStringLiteral("<%snippet:c%1%>").arg(level + 1)));
    }
    installSnippets(chain);
    expandRepeatedly(state, chain.first(), 2 * (levels - 1) + 3);
}

BENCHMARK(BM_CopyText)->Arg(16384);
BENCHMARK(BM_ExpandPlain)->Arg(16384);
BENCHMARK(BM_ExpandMacros)->Arg(10);
BENCHMARK(BM_ExpandNested)->Arg(1)->Arg(10)->Arg(100);

QString mixedText(qsizetype length)
{
    static const QStringList others {QStringLiteral("é"), QStringLiteral("ü"), QStringLiteral("—"), QStringLiteral("–"),
        QStringLiteral("中"), QStringLiteral("文"), QStringLiteral("😀")};
    QString text;
    text.reserve(length + 2);
    for (qsizetype i = 0; text.size() < length; ++i)
        text += i % 8 == 7 ? others[(i / 8) % others.size()]
                           : QString(QChar(i % 9 == 0 ? u' ' : char16_t(u'a' + i % 26)));
    text.truncate(length);
    return text;
}

void BM_TextToHTML(benchmark::State &state)
{
    const platform::AttributedString text(mixedText(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(VLQSDelegateController::HTMLDataFromString(text.string()));
}

void BM_HtmlEscaped(benchmark::State &state)
{
    const QString text = mixedText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(text.toHtmlEscaped());
}

BENCHMARK(BM_TextToHTML)->Arg(65536);
BENCHMARK(BM_HtmlEscaped)->Arg(65536);

} // namespace

int main(int argc, char **argv)
{
    // Nothing here may reach the user's own library.
    QTemporaryDir home;
    qputenv("QUILLSPINNER_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    platform::Locale::setCurrentForTesting(QStringLiteral("en_US"));
    platform::TimeZone::setCurrentForTesting(QStringLiteral("America/New_York"));
    platform::Clock::setNowForTesting(QDateTime(QDate(2024, 3, 9), QTime(22, 7, 9), Qt::UTC));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    installSnippets({});
    return 0;
}

namespace {

// BM_FillValues/n: the values of a form applied to a marked-up snippet of n labelled text fields, one a line,
// with the cursor at its end.
void BM_FillValues(benchmark::State &state)
{
    const qsizetype fields = state.range(0);
    QString plain;
    QVariantList records;
    QStringList entries;
    qsizetype markers = 0;
    for (qsizetype index = 0; index < fields; ++index) {
        plain += QStringLiteral("Field %1 of the form: %%%1\n").arg(index);
        markers += 2 + QString::number(index).size();
        records.append(QVariantMap {{QStringLiteral("type"), QStringLiteral("text")},
            {QStringLiteral("variableName"), QStringLiteral("Field %1").arg(index)}});
        entries.append(QStringLiteral("Field%2520%1=value+of+field+%1").arg(index));
    }
    auto expansion = VLQSExpansion::expansionWithPlainText(plain);
    expansion->setPlainText(plain);
    expansion->setFillFieldInfo(records);
    // Offsets count the text without markers.
    const qsizetype end = plain.size() - markers;
    VLQSExpansionEngine engine;
    for (auto _ : state) {
        expansion->setCursorPosition(end);
        QString filled;
        if (!engine.doFillReplacements(expansion, entries, &filled, nullptr, nullptr))
            state.SkipWithError("the values were not applied");
        benchmark::DoNotOptimize(filled);
    }
}

BENCHMARK(BM_FillValues)->Arg(10)->Arg(100);

} // namespace
