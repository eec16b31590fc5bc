#pragma once

#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/views/ScrollView.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>

#include <functional>

class KRUSinglePagePDFView;
namespace ui {
class GestureRecognizer;
class PageControl;
class TapGesture;
} // namespace ui

// Info list key: the product reference that a tap in the upper third of the closing page opens the maker's page of.
extern const QString kKRIntroductionLastAppReference; // "KRIntroductionLastAppReference"

// The first-launch introduction: the pages of a PDF document side by side in a paging scroll view, with a page
// control. A tap advances one page; a tap on the closing page (the fourth, or the last of a shorter document; any
// tap when there are no pages) dismisses the screen, runs the close block and, in the upper third, opens the
// maker's page of the product the Info list names.
class KRUIntroViewController : public ui::ViewController, public ui::ScrollViewDelegate
{
    Q_OBJECT

public:
    using CloseBlock = std::function<void()>;

    // The main bundle's Introduction.pdf.
    KRUIntroViewController();
    explicit KRUIntroViewController(const QString &documentPath);
    ~KRUIntroViewController() override;

    static QString introductionPath();

    CloseBlock closeBlock() const;
    void setCloseBlock(CloseBlock block);

    ui::ScrollView *scrollView();
    ui::PageControl *pageControl();
    // One view per page; empty when the document is missing or unreadable.
    QList<KRUSinglePagePDFView *> pages();

    void didScroll(ui::ScrollView &scrollView) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    void configureScrollView();
    void configurePages();
    void tappedScrollView(ui::GestureRecognizer &recognizer);
    void openInternalLink(const QString &productReference);

    QString m_documentPath;
    mutable QMutex m_closeBlockLock;
    CloseBlock m_closeBlock;
    QPointer<ui::ScrollView> m_scrollView;
    QPointer<ui::PageControl> m_pageControl;
    QList<QPointer<KRUSinglePagePDFView>> m_pages;
    QPointer<ui::TapGesture> m_tap;
};
