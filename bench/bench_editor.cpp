// The snippet editor on real widgets offscreen, with a library in the store:
//
//   BM_EditorTyping/<n>           one character typed into the editor showing a formatted snippet of n characters
//                                 in 500 runs, through the editor's delegates and their follow-ups until idle
//   BM_BareTyping/<n>             the same keystroke into a bare text view holding the same text, no delegate
//   BM_AbbreviationKeystroke/<s>  one keystroke in the abbreviation field until the conflict indicator shows its
//                                 result (the 0.02 s delay passed on the test clock), with s snippets in 1,000 groups
//
// Targets: BM_EditorTyping ≤ 2 × BM_BareTyping; BM_AbbreviationKeystroke/100000 ≤ 2 × BM_AbbreviationKeystroke/1000.

#include "BenchLibrary.h"
#include "BenchMain.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextView.h"
#include "qstouch/Classes/Snippets/DXSnippetViewController.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"
#include "tests/support/StoreLibrary.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kGroups = 1000;
constexpr int kRuns = 500;

// n characters of words in kRuns runs of alternating fonts and colours.
platform::AttributedString formattedText(int length)
{
    std::mt19937 random(11);
    QString text;
    while (text.size() < length)
        text += benchlibrary::makeText(random, 12) + QLatin1Char('\n');
    text.truncate(length);
    platform::AttributedString formatted(text);
    const qsizetype run = length / kRuns;
    for (int i = 0; i < kRuns; ++i) {
        platform::Font font;
        font.family = i % 2 ? QStringLiteral("DejaVu Serif") : QStringLiteral("DejaVu Sans");
        font.pointSize = 12 + i % 5;
        const platform::Range range {i * run, i == kRuns - 1 ? length - i * run : run};
        formatted.addAttribute(platform::AttributeName::Font, QVariant::fromValue(font), range);
        formatted.addAttribute(platform::AttributeName::ForegroundColor,
            QVariant::fromValue(platform::Color::fromRgba8(i * 7 % 256, 40, 90)), range);
    }
    return formatted;
}

// The session and a library of `snippets` snippets in 1,000 groups, plus the formatted snippet in the first group.
struct Stage
{
    Stage(int snippets, int formattedLength)
    {
        auto groups = benchlibrary::makeLibrary(snippets, std::max(1, snippets / kGroups));
        formatted = VLQSSnippet::create();
        formatted->setAbbreviation(QStringLiteral(";long"));
        formatted->setSnippetType(1);
        formatted->setFormattedSnippetReplacement(formattedText(formattedLength));
        formatted->setGroup(groups.constFirst());
        groups.constFirst()->addSnippet(formatted);
        qstest::installLibrary(*VLQSSnippetsController::snippetsController(), groups,
            QVariantMap {{QStringLiteral("groupsQS5"), benchlibrary::listingOf(groups)}});
        group = groups.constFirst();
        plain = group->snippets().constFirst();
    }

    std::shared_ptr<DXSnippetViewController> open(const std::shared_ptr<VLQSSnippet> &snippet)
    {
        auto editor = std::make_shared<DXSnippetViewController>(QStringLiteral("SnippetView-iPad"));
        editor->setGroupUIDString(group->UIDString());
        editor->setUuidString(snippet->UIDString());
        navigation = std::make_shared<ui::NavigationController>(editor);
        session.window().setRootViewController(navigation);
        ui::testing::pumpMainQueue();
        return editor;
    }

    ui::testing::Session session {platform::Device::InterfaceIdiom::Tablet};
    std::shared_ptr<VLQSSnippetGroup> group;
    std::shared_ptr<VLQSSnippet> formatted;
    std::shared_ptr<VLQSSnippet> plain;
    std::shared_ptr<ui::NavigationController> navigation;
};

// Runs the main queue until the editor's conflict look-ups are done.
void settle(const DXSnippetViewController &editor)
{
    do
        ui::testing::pumpMainQueue();
    while (editor.conflictLookupPending());
}

void BM_EditorTyping(benchmark::State &state)
{
    Stage stage(kGroups, int(state.range(0)));
    const auto editor = stage.open(stage.formatted);
    VLQSInspectableTextView &view = *editor->contentView();
    view.setFocus();
    view.setSelectedRange({view.text().size() / 2, 0});
    settle(*editor);
    for (auto _ : state) {
        ui::testing::typeText(QStringLiteral("x"));
        settle(*editor);
    }
    state.counters["length"] = double(view.text().size());
}
BENCHMARK(BM_EditorTyping)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BareTyping(benchmark::State &state)
{
    ui::testing::Session session(platform::Device::InterfaceIdiom::Tablet);
    auto *view = new ui::TextView(&session.window());
    view->resize(700, 600);
    view->show();
    view->setAttributedText(formattedText(int(state.range(0))));
    view->setFocus();
    view->setSelectedRange({view->text().size() / 2, 0});
    ui::testing::pumpMainQueue();
    for (auto _ : state) {
        ui::testing::typeText(QStringLiteral("x"));
        ui::testing::pumpMainQueue();
    }
    state.counters["length"] = double(view->text().size());
}
BENCHMARK(BM_BareTyping)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AbbreviationKeystroke(benchmark::State &state)
{
    Stage stage(int(state.range(0)), 100);
    const auto editor = stage.open(stage.plain);
    ui::TextField &field = *editor->abbreviationField();
    field.setFocus();
    field.setSelectedRange({field.text().size(), 0});
    settle(*editor);
    // Each pass types a character and takes it back: two keystrokes, the abbreviation stays the same.
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            ui::testing::pressKey(Qt::Key_Backspace);
        else
            ui::testing::typeText(QStringLiteral("q"));
        typed = !typed;
        ui::testing::advanceClock(0.02);
        settle(*editor);
    }
}
BENCHMARK(BM_AbbreviationKeystroke)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
