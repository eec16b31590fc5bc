/*
 * Ties a search bar to the screen around it and moves that screen in and out of a search. Focus,
 * the Cancel button, a press on the dimming and callers all go through setActive(), which leads to
 * present() or dismiss(). present() finds the scroll area around the bar, lays a cover over it and
 * notes what it changed, and dismiss() undoes just that. Each tells the delegate first, then the
 * updater, and leaves the did-call to a later turn through callLater().
 */
#include "Platform/UI/presentation/SearchController.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/SearchBar.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace ui {

namespace {

// Stops at the nearest view that has a controller, even if that controller has no navigation
// controller; the result is then null.
NavigationController *navigationFor(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (ViewController *controller = ViewController::forView(w))
            return controller->navigationController();
    }
    return nullptr;
}

} // namespace

SearchController::SearchController(std::shared_ptr<ViewController> resultsController)
    : m_results(std::move(resultsController))
    , m_searchBar(new SearchBar)
{
    // The placed bar belongs to its Qt parent and may outlive this object, so the target checks a
    // guarded pointer. The connections below need none, as Qt cuts them when their context object
    // goes.
    const QPointer<SearchController> self(this);
    m_searchBar->textField()->addTarget(TextField::Event::EditingDidBegin, [self] {
        if (self)
            self->setActive(true);
    });
    connect(m_searchBar->textField(), &QLineEdit::textChanged, this, [this] {
        if (m_active)
            updateResults();
    });
    connect(m_searchBar->cancelButton(), &QToolButton::clicked, this, [this] {
        // Cleared while the search is still active, so that the text handler above passes the
        // change on; after setActive(false) it would drop it.
        m_searchBar->setText(QString());
        setActive(false);
    });
}

SearchController::~SearchController()
{
    // A Qt parent deletes its children, so the results view is taken out of the table to leave it
    // to its controller.
    if (m_results && m_results->isViewLoaded())
        m_results->view()->setParent(nullptr);
    if (m_coveredView)
        m_coveredView->removeEventFilter(this);
    // Only the dimming view is deleted here; the comparison spares the results view.
    if (m_cover && m_cover != (m_results ? m_results->view() : nullptr))
        delete m_cover.data();
    // Never placed: nobody else owns it.
    if (m_searchBar && !m_searchBar->parent())
        delete m_searchBar.data();
}

void SearchController::setActive(bool active)
{
    if (active == m_active)
        return;
    if (active)
        present();
    else
        dismiss();
}

void SearchController::present()
{
    // Called before the state changes, so isActive() still answers false during willPresent, and
    // true during willDismiss.
    call(SearchControllerDelegate::Call::WillPresent);
    m_active = true;
    m_searchBar->setShowsCancelButton(true);
    // m_hidBar records that the bar was hidden by this search. A bar that was already hidden
    // leaves it false, and dismiss() then does not bring it up.
    if (NavigationController *navigation = m_hidesNavigationBar ? navigationFor(m_searchBar) : nullptr;
        navigation && !navigation->isNavigationBarHidden()) {
        navigation->setNavigationBarHidden(true);
        m_hidBar = true;
    }
    // A bar outside a scroll area gets no cover, but the search becomes active all the same and
    // the updater is told.
    if (QWidget *table = searchedView()) {
        if (m_results) {
            m_results->beginAppearanceTransition(true, false);
            // Tells callLater() that a begun transition still needs its end.
            m_resultsTransition = true;
            m_cover = m_results->view();
        } else if (m_dimsBackground) {
            m_cover = new QWidget;
            m_cover->setObjectName(QStringLiteral("searchDimming"));
            m_cover->setAutoFillBackground(true);
            QPalette palette = m_cover->palette();
            palette.setColor(QPalette::Window, QColor(0, 0, 0, 80));
            m_cover->setPalette(palette);
            // Only the dimming is watched for presses; those on a results view belong to the
            // results.
            m_cover->installEventFilter(this);
        }
        if (m_cover) {
            // layoutCover() needs this pointer and the parent, so both are set before it. show()
            // comes after setParent(), which hides the widget.
            m_coveredView = table;
            m_cover->setParent(table);
            table->installEventFilter(this);
            layoutCover();
            m_cover->show();
            m_cover->raise();
        }
    }
    updateResults();
    callLater(SearchControllerDelegate::Call::DidPresent);
}

void SearchController::dismiss()
{
    call(SearchControllerDelegate::Call::WillDismiss);
    m_active = false;
    m_searchBar->setShowsCancelButton(false);
    m_searchBar->textField()->clearFocus();
    if (m_coveredView)
        m_coveredView->removeEventFilter(this);
    m_coveredView.clear();
    if (m_results && m_cover == m_results->view()) {
        m_results->beginAppearanceTransition(false, false);
        m_resultsTransition = true;
        // The results controller keeps its view; only it deletes it.
        m_cover->hide();
        m_cover->setParent(nullptr);
    } else if (m_cover) {
        // Later: the click on the dimming that ends the search is still being delivered to it.
        m_cover->hide();
        m_cover->deleteLater();
    }
    m_cover.clear();
    if (m_hidBar) {
        // Looked up afresh, since the bar may have been moved or taken out of its screen during
        // the search.
        if (NavigationController *navigation = navigationFor(m_searchBar))
            navigation->setNavigationBarHidden(false);
        m_hidBar = false;
    }
    updateResults();
    callLater(SearchControllerDelegate::Call::DidDismiss);
}

void SearchController::updateResults()
{
    // The updater is held weakly: one that is gone is simply not told.
    if (const auto updater = m_updater.lock())
        updater->updateSearchResults(*this);
}

void SearchController::layoutCover()
{
    // mapTo() needs an ancestor of the bar, which the covered view was when searchedView() found
    // it.
    if (!m_cover || !m_coveredView || !m_searchBar)
        return;
    // Below the bar, so that it stays in reach; the header may have scrolled the bar partly out.
    const int top = std::max(0, m_searchBar->mapTo(m_coveredView.data(), QPoint(0, m_searchBar->height())).y());
    // In a table 600 high, a bar ending at 44 leaves a cover 556 high; a bar scrolled out to -10
    // gives a top of 0 and the full height.
    m_cover->setGeometry(0, top, m_coveredView->width(), std::max(0, m_coveredView->height() - top));
}

QWidget *SearchController::searchedView() const
{
    for (QWidget *w = m_searchBar ? m_searchBar->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea *>(w))
            return w;
    }
    return nullptr;
}

bool SearchController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_coveredView && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        layoutCover();
    // A click on the dimming ends the search, as a tap outside the field does.
    if (watched == m_cover && !m_results && event->type() == QEvent::MouseButtonPress) {
        // Unlike Cancel, this keeps the text. Returning true uses up the press, so that it does
        // not reach the table.
        setActive(false);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void SearchController::call(SearchControllerDelegate::Call which)
{
    // The strong reference keeps the delegate alive until its call returns.
    const auto d = m_delegate.lock();
    if (!d || !d->implements(which))
        return;
    switch (which) {
    case SearchControllerDelegate::Call::WillPresent:
        d->willPresent(*this);
        break;
    case SearchControllerDelegate::Call::DidPresent:
        d->didPresent(*this);
        break;
    case SearchControllerDelegate::Call::WillDismiss:
        d->willDismiss(*this);
        break;
    case SearchControllerDelegate::Call::DidDismiss:
        d->didDismiss(*this);
        break;
    }
}

void SearchController::callLater(SearchControllerDelegate::Call which)
{
    const QPointer<SearchController> self(this);
    // Taking the flag and clearing it gives one begun transition one end. The results controller
    // is held by the queued block, so the transition is completed even if this object is deleted
    // before then; the delegate call is dropped in that case.
    const std::shared_ptr<ViewController> results = std::exchange(m_resultsTransition, false) ? m_results : nullptr;
    platform::DispatchQueue::main().async([self, which, results] {
        if (results)
            results->endAppearanceTransition();
        if (self)
            self->call(which);
    });
}

} // namespace ui
