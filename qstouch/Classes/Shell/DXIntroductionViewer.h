#pragma once

#include "Platform/UI/kernel/TapGesture.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

namespace ui {
class GestureRecognizer;
class NavigationController;
class PagingViewController;
class ViewController;
} // namespace ui

// The product introduction for the top navigation: the main bundle's "Introduction" PDF, one page per screen with a
// page control. A tap anywhere in the window advances a page and, from the fourth page on or outside the viewer,
// closes it. The top navigation owns one and forwards its Introduction choice and its escape key here.
class DXIntroductionViewer : public QObject
{
    Q_OBJECT

public:
    // The top navigation's open modal sheet, taken from it (it forgets the sheet); null when none is open.
    using ModalSheetTaker = std::function<std::shared_ptr<ui::ViewController>()>;

    static constexpr int kLastTappablePage = 3;

    explicit DXIntroductionViewer(ui::NavigationController &topNavigation);
    ~DXIntroductionViewer() override;

    // Tablets only: an open sheet closes before the viewer opens.
    void setModalSheetTaker(ModalSheetTaker taker) { m_takeModalSheet = std::move(taker); }
    // Phones: whether the wrench menu is still presented, when presenting would be a programming error.
    void setWrenchInStack(std::function<bool()> inStack) { m_wrenchInStack = std::move(inStack); }
    // After the viewer has closed (the top navigation forgets its preview).
    void setClosedHandler(std::function<void()> handler) { m_closedHandler = std::move(handler); }

    // The path of a resource by name and type, empty when absent: the main bundle's unless set.
    using ResourceLocator = std::function<QString(const QString &name, const QString &type)>;
    void setResourceLocator(ResourceLocator locator) { m_locateResource = std::move(locator); }

    // The introduction's file URL, kept after closing.
    QUrl previewURL() const { return m_previewURL; }
    // Installed on the window while the viewer is up.
    ui::TapGesture *previewRecognizer() const { return m_previewRecognizer; }
    std::shared_ptr<ui::PagingViewController> pagingViewController() const { return m_paging; }

    void openIntroduction();
    void tapToCancel(ui::GestureRecognizer &recognizer);
    // Also what the escape key does while the viewer is up.
    void close();

private:
    QString pathForResource(const QString &type) const;

    QPointer<ui::NavigationController> m_topNavigation;
    ResourceLocator m_locateResource;
    ModalSheetTaker m_takeModalSheet;
    std::function<bool()> m_wrenchInStack;
    std::function<void()> m_closedHandler;
    QUrl m_previewURL;
    QPointer<ui::TapGesture> m_previewRecognizer;
    std::shared_ptr<ui::PagingViewController> m_paging;
};
