#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <QPointer>

#include <memory>

class QWidget;

// The tablet settings sheet's two panes: the wrench menu as master, one settings page as detail. Controllers given
// before the view loads are remembered and installed when it loads. The sheet is 641 x 640.
class VLQSModalSplitViewController : public ui::ViewController
{
    Q_OBJECT

public:
    static constexpr int kSheetWidth = 641;
    static constexpr int kSheetHeight = 640;

    VLQSModalSplitViewController();
    ~VLQSModalSplitViewController() override;

    std::shared_ptr<ui::ViewController> masterViewController() const { return m_masterViewController; }
    std::shared_ptr<ui::ViewController> detailViewController() const { return m_detailViewController; }
    QWidget *masterHolder() const { return m_masterHolder; }
    QWidget *detailHolder() const { return m_detailHolder; }
    bool haveLoaded() const { return m_haveLoaded; }

    void presentMasterController(std::shared_ptr<ui::ViewController> controller);
    void presentDetailController(std::shared_ptr<ui::ViewController> controller);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void setupMasterController(std::shared_ptr<ui::ViewController> controller, bool removeExisting);
    void setupDetailController(std::shared_ptr<ui::ViewController> controller, bool removeExisting);
    void removeCurrentMasterViewController();
    void removeCurrentDetailViewController();

    std::shared_ptr<ui::ViewController> m_masterViewController;
    std::shared_ptr<ui::ViewController> m_detailViewController;
    QPointer<QWidget> m_masterHolder;
    QPointer<QWidget> m_detailHolder;
    bool m_haveLoaded = false;
};
