// The keystroke path: which snippet does the typed text end with? Times the store-wide abbreviation index on
// libraries of 1,000 to 100,000 snippets in 10 to 1,000 groups, for a typed text that ends in an abbreviation
// (hit, third argument 1) and one that does not (miss, 0), against a plain scan of every snippet and against
// asking every group in turn.
//
//   BM_Lookup/<snippets>/<groups>/<hit>    the index
//   BM_Scan/<snippets>/<groups>            every snippet: does the text end with its abbreviation?
//   BM_Literal/<snippets>/<groups>/<hit>   every group asked for every suffix of the text
//   BM_StoreLookup/<snippets>/<groups>/<hit>  the store's snippetsForAbbreviation, run on its access queue
//                                          (only when the store has it)

#include "Common/Library/VLQSAbbreviationIndex.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"

#include <QCoreApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using GroupList = VLQSAbbreviationIndex::GroupList;

constexpr int kTypedLength = 30; // what the typing handler keeps of the typed text

const QStringList kWords = {QStringLiteral("the"), QStringLiteral("meeting"), QStringLiteral("is"),
    QStringLiteral("moved"), QStringLiteral("to"), QStringLiteral("friday"), QStringLiteral("please"),
    QStringLiteral("send"), QStringLiteral("me"), QStringLiteral("your"), QStringLiteral("notes"),
    QStringLiteral("before"), QStringLiteral("noon"), QStringLiteral("thanks"), QStringLiteral("and"),
    QStringLiteral("regards"), QStringLiteral("from"), QStringLiteral("our"), QStringLiteral("office")};

// The typed text kept by the typing handler: its last 30 code units.
QString lastTyped(const QString &text)
{
    return text.right(kTypedLength);
}

struct Library
{
    GroupList groups;
    VLQSAbbreviationIndex index;
    // What a simple expander keeps: every abbreviation with its case rule.
    std::vector<QString> abbreviations;
    std::vector<bool> ignoresCase;
    QString hit;
    QString miss;
};

// Abbreviations as people make them: mostly short lower-case words, some behind a marker (";sig", ",addr"),
// some with capitals or digits; 2 to 12 characters, most of them 3 to 6.
QString makeAbbreviation(std::mt19937 &random)
{
    static const std::discrete_distribution<int> lengthWeights {0, 0, 8, 18, 20, 16, 12, 8, 6, 4, 3, 3, 2};
    auto lengths = lengthWeights;
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> letter(0, 25);
    const int length = lengths(random);
    QString abbreviation;
    if (percent(random) < 25) {
        static const QString markers = QStringLiteral(";,/.");
        abbreviation += markers.at(percent(random) % markers.size());
    }
    const bool capitals = percent(random) < 10;
    const bool digit = percent(random) < 5;
    while (abbreviation.size() < length) {
        QChar c = QChar(u'a' + letter(random));
        if (capitals && percent(random) < 40)
            c = c.toUpper();
        abbreviation += c;
    }
    if (digit)
        abbreviation[abbreviation.size() - 1] = QChar(u'0' + percent(random) % 10);
    return abbreviation;
}

QString words(std::mt19937 &random, qsizetype atLeast)
{
    QString text;
    std::uniform_int_distribution<int> word(0, int(kWords.size()) - 1);
    while (text.size() < atLeast)
        text += kWords.at(word(random)) + QLatin1Char(' ');
    return text;
}

std::unique_ptr<Library> buildLibrary(int snippetCount, int groupCount)
{
    auto library = std::make_unique<Library>();
    std::mt19937 random(unsigned(snippetCount * 31 + groupCount));
    std::uniform_int_distribution<int> percent(0, 99);
    for (int g = 0; g < groupCount; ++g) {
        auto group = VLQSSnippetGroup::create();
        const int p = percent(random);
        group->setExpandAfterMode(p < 60 ? 0 : p < 85 ? 1 : 2);
        library->groups.append(group);
    }
    library->abbreviations.reserve(size_t(snippetCount));
    for (int i = 0; i < snippetCount; ++i) {
        const auto &group = library->groups.at(i % groupCount);
        auto snippet = VLQSSnippet::create();
        const int p = percent(random);
        snippet->setAbbreviationMode(p < 45 ? 0 : p < 85 ? 1 : 2);
        snippet->setAbbreviation(makeAbbreviation(random));
        snippet->setPlainText(QStringLiteral("Expansion text of snippet %1").arg(i));
        snippet->setGroup(group);
        group->addSnippet(snippet);
        library->abbreviations.push_back(snippet->abbreviation());
        library->ignoresCase.push_back(snippet->abbreviationMode() >= 1);
    }
    library->index.setGroups(library->groups);

    // Hit: ordinary words, a space, and the abbreviation of a snippet in the last group (the literal walk's
    // worst case), whose index entry it holds.
    const auto answer
        = [&](const QString &text) { return library->index.snippetsForAbbreviation(library->groups, text, false); };
    for (int tries = 0; library->hit.isEmpty() && tries < 1000; ++tries) {
        const auto &group = library->groups.at(groupCount - 1 - tries % groupCount);
        const auto &candidate = group->snippets().at(tries / groupCount % group->snippetCount());
        const QString text = lastTyped(words(random, kTypedLength) + candidate->abbreviation());
        const auto found = answer(text);
        if (!found.isEmpty() && found.first() == candidate)
            library->hit = text;
    }
    // Miss: ordinary words that end in no abbreviation that may expand there.
    for (int tries = 0; library->miss.isEmpty() && tries < 1000; ++tries) {
        const QString text = lastTyped(words(random, kTypedLength + 8).trimmed());
        if (answer(text).isEmpty())
            library->miss = text;
    }
    if (library->hit.isEmpty() || library->miss.isEmpty())
        std::fprintf(stderr, "no hit or miss text for %d/%d\n", snippetCount, groupCount);
    return library;
}

std::unique_ptr<Library> g_library;
int g_snippets = 0;
int g_groups = 0;

// Installs the groups in the store, as a change of the model: a barrier on its access queue.
void installInStore(const GroupList &groups)
{
    const auto store = VLQSSnippetsController::snippetsController();
    store->exclusive([&] { store->setSnippetGroups(groups); });
}

// One library at a time: the benchmarks of one size run together.
Library &library(int snippetCount, int groupCount)
{
    if (!g_library || g_snippets != snippetCount || g_groups != groupCount) {
        g_library.reset();
        installInStore({});
        g_library = buildLibrary(snippetCount, groupCount);
        g_snippets = snippetCount;
        g_groups = groupCount;
        installInStore(g_library->groups);
    }
    return *g_library;
}

void setCounters(benchmark::State &state, const Library &lib, bool hit)
{
    state.counters["snippets"] = double(lib.abbreviations.size());
    state.counters["groups"] = double(lib.groups.size());
    state.SetLabel(hit ? "hit" : "miss");
}

void BM_Lookup(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)), int(state.range(1)));
    const bool hit = state.range(2) != 0;
    const QString &text = hit ? lib.hit : lib.miss;
    for (auto _ : state) {
        auto found = lib.index.snippetsForAbbreviation(lib.groups, text, false);
        benchmark::DoNotOptimize(found);
    }
    if (lib.index.literalFallbackCount() != 0)
        state.SkipWithError("the look-up fell back to the literal walk");
    setCounters(state, lib, hit);
}

void BM_Literal(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)), int(state.range(1)));
    const bool hit = state.range(2) != 0;
    const QString &text = hit ? lib.hit : lib.miss;
    for (auto _ : state) {
        auto found = VLQSAbbreviationIndex::literalSnippetsForAbbreviation(lib.groups, text, false);
        benchmark::DoNotOptimize(found);
    }
    setCounters(state, lib, hit);
}

// What simpler expanders do on each keystroke: every abbreviation tested against the end of the text.
void BM_Scan(benchmark::State &state)
{
    Library &lib = library(int(state.range(0)), int(state.range(1)));
    const QString &text = lib.hit;
    for (auto _ : state) {
        qsizetype matches = 0;
        for (size_t i = 0; i < lib.abbreviations.size(); ++i) {
            if (text.endsWith(lib.abbreviations[i], lib.ignoresCase[i] ? Qt::CaseInsensitive : Qt::CaseSensitive))
                ++matches;
        }
        benchmark::DoNotOptimize(matches);
    }
    setCounters(state, lib, true);
}

template<typename Store>
concept StoreLooksUp = requires(Store &store, const QString &text)
{
    store.snippetsForAbbreviation(text, false);
    store.setSettings(QVariantMap());
};

// The store's own look-up over the same library, inside one block on its access queue as the typing handler
// runs it; the store reads its exclusion setting on every call.
template<typename Store> void BM_StoreLookup(benchmark::State &state)
{
    if constexpr (StoreLooksUp<Store>) {
        Library &lib = library(int(state.range(0)), int(state.range(1)));
        const bool hit = state.range(2) != 0;
        const QString &text = hit ? lib.hit : lib.miss;
        const std::shared_ptr<Store> store = Store::snippetsController();
        bool same = true;
        store->read([&] {
            same = store->snippetsForAbbreviation(text, false)
                == lib.index.snippetsForAbbreviation(lib.groups, text, false);
            for (auto _ : state) {
                auto found = store->snippetsForAbbreviation(text, false);
                benchmark::DoNotOptimize(found);
            }
        });
        if (!same)
            state.SkipWithError("the store answers otherwise than the index");
        setCounters(state, lib, hit);
    } else {
        state.SkipWithError("the store has no look-up yet");
    }
}

template<typename Store> void prepareStore()
{
    if constexpr (StoreLooksUp<Store>) {
        const std::shared_ptr<Store> store = Store::snippetsController();
        store->exclusive([&] { store->setSettings(QVariantMap()); });
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    prepareStore<VLQSSnippetsController>();
    constexpr bool storeLooksUp = StoreLooksUp<VLQSSnippetsController>;
    for (int snippets : {1000, 10000, 100000}) {
        for (int groups : {10, 100, 1000}) {
            // Registered per library, in this order, so that each library is built once; the arguments name them.
            for (int hit : {1, 0}) {
                benchmark::RegisterBenchmark("BM_Lookup", BM_Lookup)->Args({snippets, groups, hit});
            }
            benchmark::RegisterBenchmark("BM_Scan", BM_Scan)->Args({snippets, groups});
            for (int hit : {1, 0}) {
                benchmark::RegisterBenchmark("BM_Literal", BM_Literal)->Args({snippets, groups, hit});
            }
            for (int hit : {1, 0}) {
                if (storeLooksUp) {
                    benchmark::RegisterBenchmark("BM_StoreLookup", BM_StoreLookup<VLQSSnippetsController>)
                        ->Args({snippets, groups, hit});
                }
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_library.reset();
    installInStore({});
    return 0;
}
