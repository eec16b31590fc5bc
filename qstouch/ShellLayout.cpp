/*
 * Builds the tree of view controllers for a window and installs it as the root once it is
 * complete. The same group list serves both forms: directly under the top navigation controller on
 * phones, otherwise in the first pane of a split.
 */
#include "qstouch/ShellLayout.h"

#include "qstouch/AppInfo.h"
#include "qstouch/LibraryListController.h"

#include "Platform/UI/NavigationController.h"
#include "Platform/UI/SplitViewController.h"
#include "Platform/UI/Window.h"

#include <QPalette>

namespace {

// The content is white, so that the grey bars stand apart from it.
class DetailController : public ui::ViewController
{
public:
    void loadView() override
    {
        auto *view = new QWidget;
        // Makes the widget paint its palette's Window colour, which is set to white below.
        view->setAutoFillBackground(true);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, Qt::white);
        view->setPalette(palette);
        setView(view);
    }
};

} // namespace

ShellLayout::ShellLayout(ui::Window &window, platform::Device::InterfaceIdiom idiom)
    : m_groupList(std::make_shared<LibraryListController>())
{
    window.setWindowTitle(AppInfo::applicationName());
    window.applyIdiom(idiom);
    // Any idiom but Phone takes the split branch. On phones m_split stays null, and split()
    // answers null.
    if (idiom == platform::Device::InterfaceIdiom::Phone) {
        m_top = std::make_shared<ui::NavigationController>(m_groupList);
        m_top->setToolbarHidden(false);
    } else {
        m_split = std::make_shared<ui::SplitViewController>();
        m_split->setTitle(AppInfo::applicationName());
        m_split->setViewControllers({std::make_shared<ui::NavigationController>(m_groupList),
            std::make_shared<ui::NavigationController>(std::make_shared<DetailController>())});
        m_top = std::make_shared<ui::NavigationController>(m_split);
    }
    window.setRootViewController(m_top);
}
