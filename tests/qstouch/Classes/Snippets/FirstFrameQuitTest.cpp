// The start-up benchmarks' quit: after the first paint of the rows they wait for, through the application's quit.

#include "qstouch/Classes/Snippets/FirstFrameQuit.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/Window.h"

#include <gtest/gtest.h>

namespace {

using Rows = FirstFrameQuit::Rows;

struct Case
{
    std::optional<Rows> asked;
    std::optional<Rows> shown;
    bool quits;
};

TEST(FirstFrameQuitTest, QuitsAfterThePaintOfTheRowsAskedFor)
{
    const Case cases[] = {
        {std::nullopt, Rows::Loaded, false},
        {Rows::Groups, Rows::Groups, true},
        // The loaded library's names are group names too.
        {Rows::Groups, Rows::Loaded, true},
        {Rows::Loaded, Rows::Groups, false},
        {Rows::Loaded, Rows::Loaded, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "asked " << (c.asked ? int(*c.asked) : -1) << " shown " << int(*c.shown));
        ui::testing::Session session;
        FirstFrameQuit::setRequestedForTesting(c.asked);
        // Only a launched application quits.
        ui::Application::shared().launch({});
        auto *table = new ui::TableView(ui::TableView::Style::Plain, &session.window());
        table->resize(300, 200);
        table->show();
        ui::testing::pumpMainQueue();
        FirstFrameQuit::rowsShown(*table, *c.shown);
        // Nothing before the frame is out.
        EXPECT_FALSE(ui::Application::shared().isTerminated());
        table->repaint();
        ui::testing::pumpMainQueue();
        EXPECT_EQ(ui::Application::shared().isTerminated(), c.quits);
        FirstFrameQuit::setRequestedForTesting(std::nullopt);
        ui::Application::shared().resetForTesting();
    }
}

} // namespace
