/*
 * Replays scripted navigation sequences through a fresh filter and compares the reports that come
 * out with the expected list. Each table row is a list of steps; heard turns every step into one
 * filter call and keeps the non-empty answers in order. No browser engine is needed, so orders
 * that depend on timing can be tested deterministically.
 */
#include "Platform/UI/WebEngine/RefusedLoadFilter.h"

#include <gtest/gtest.h>

#include <QStringList>

// The engine's orders, made up: what the delegate hears for each order of refusals, accepted navigations and the
// engine's queued starts and ends.
namespace {

using Report = ui::RefusedLoadFilter::Report;

const QUrl kRefused(QStringLiteral("fillwindow://filled/form?name=Zo%C3%AB"));
const QUrl kPage(QStringLiteral("https://localhost/second"));

struct Step
{
    // Refuse and Accept stand for decisions about a navigation, the other three for notices from
    // the engine. Succeed and Fail reach the same filter call and differ only in its success flag.
    enum Kind { Refuse, Accept, Start, Succeed, Fail } kind;
    QUrl url;
};

QString name(Report report)
{
    switch (report) {
    case Report::Start:
        return QStringLiteral("start");
    case Report::Finish:
        return QStringLiteral("finish");
    case Report::Fail:
        return QStringLiteral("fail");
    case Report::Nothing:
        break;
    }
    return {};
}

// The filter is local, so no refusal remembered in one case can leak into the next.
QStringList heard(const std::vector<Step> &steps)
{
    ui::RefusedLoadFilter filter;
    QStringList reports;
    for (const Step &step : steps) {
        Report report = Report::Nothing;
        switch (step.kind) {
        case Step::Refuse:
            filter.refused(step.url);
            break;
        case Step::Accept:
            // Accepting can itself produce a report. When a page joins a refused run, the engine
            // sends no start for it, so Refuse, Start, Accept, Succeed must yield "start" here and
            // "finish" at the end.
            report = filter.accepted();
            break;
        case Step::Start:
            report = filter.started(step.url);
            break;
        case Step::Succeed:
        case Step::Fail:
            // The URL matters as well as the outcome: once kPage has joined the run, a failure of
            // kRefused stays hidden while a failure of kPage is heard.
            report = filter.ended(step.url, step.kind == Step::Succeed);
            break;
        }
        if (report != Report::Nothing)
            reports.append(name(report));
    }
    return reports;
}

struct Case
{
    const char *what;
    std::vector<Step> steps;
    QStringList expected;
};

TEST(RefusedLoadFilterTest, RefusedNavigationsAreHiddenAndLaterLoadsAreNot)
{
    // In every expected list a start is followed by exactly one finish or fail. The rows that
    // accept kRefused later check that a refusal does not outlive its run, which would swallow a
    // genuine load of the same URL.
    const std::vector<Case> cases {
        {"refused alone: its start and its end are hidden",
            {{Step::Refuse, kRefused}, {Step::Start, kRefused}, {Step::Fail, kRefused}}, {}},
        {"a page loaded after the refused one ended",
            {{Step::Refuse, kRefused}, {Step::Start, kRefused}, {Step::Fail, kRefused}, {Step::Accept, kPage},
                {Step::Start, kPage}, {Step::Succeed, kPage}},
            {"start", "finish"}},
        {"a page joins the refused run: the engine reports no start of it and one end for both",
            {{Step::Refuse, kRefused}, {Step::Start, kRefused}, {Step::Accept, kPage}, {Step::Succeed, kPage}},
            {"start", "finish"}},
        {"the joined page is aborted: its failure is heard",
            {{Step::Refuse, kRefused}, {Step::Start, kRefused}, {Step::Accept, kPage}, {Step::Fail, kPage}},
            {"start", "fail"}},
        {"the refused end was queued before the page joined: the page's own start is not heard twice",
            {{Step::Refuse, kRefused}, {Step::Start, kRefused}, {Step::Accept, kPage}, {Step::Fail, kRefused},
                {Step::Start, kPage}, {Step::Succeed, kPage}},
            {"start", "finish"}},
        {"the refused URL loaded after a run that hid the refused end: its start and failure are heard",
            {{Step::Refuse, kRefused}, {Step::Start, kRefused}, {Step::Accept, kPage}, {Step::Succeed, kPage},
                {Step::Accept, kRefused}, {Step::Start, kRefused}, {Step::Fail, kRefused}},
            {"start", "finish", "start", "fail"}},
        {"the refused URL accepted before the refused start came: that run is the accepted load",
            {{Step::Refuse, kRefused}, {Step::Accept, kRefused}, {Step::Start, kRefused}, {Step::Fail, kRefused}},
            {"start", "fail"}},
        {"refused during a running load: the engine reports no start of it, and the next load is heard",
            {{Step::Accept, kPage}, {Step::Start, kPage}, {Step::Refuse, kRefused}, {Step::Succeed, kPage},
                {Step::Accept, kRefused}, {Step::Start, kRefused}, {Step::Succeed, kRefused}},
            {"start", "finish", "start", "finish"}},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the printed description tells
    // which order failed.
    for (const Case &c : cases)
        EXPECT_EQ(heard(c.steps), c.expected) << c.what;
}

} // namespace
