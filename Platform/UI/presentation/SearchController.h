#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace ui {

class SearchBar;
class SearchController;
class ViewController;

// Told on every change of the search: the text, and becoming active or inactive.
class SearchResultsUpdating
{
public:
    virtual ~SearchResultsUpdating() = default;
    virtual void updateSearchResults(SearchController &controller) = 0;
};

class SearchControllerDelegate
{
public:
    enum class Call { WillPresent, DidPresent, WillDismiss, DidDismiss };

    virtual ~SearchControllerDelegate() = default;
    virtual bool implements(Call call) const
    {
        Q_UNUSED(call);
        return true;
    }
    virtual void willPresent(SearchController &controller) { Q_UNUSED(controller); }
    virtual void didPresent(SearchController &controller) { Q_UNUSED(controller); }
    virtual void willDismiss(SearchController &controller) { Q_UNUSED(controller); }
    virtual void didDismiss(SearchController &controller) { Q_UNUSED(controller); }
};

// A search bar and what it does to the screen it sits on. The caller puts searchBar() in a table's header view;
// focusing the bar makes the search active: the Cancel button shows, the navigation bar hides when asked, the
// table below the bar dims when asked, and the results controller (if any) covers the table below the bar. Cancel
// clears the text and ends it. The updater hears every change of the text and of the state. did-calls come on a
// later main-queue turn. Main thread only.
class SearchController : public QObject
{
    Q_OBJECT

public:
    // Without a results controller the searched screen shows the results itself.
    explicit SearchController(std::shared_ptr<ViewController> resultsController = nullptr);
    ~SearchController() override;
    SearchController(const SearchController &) = delete;
    SearchController &operator=(const SearchController &) = delete;

    // Made here, without a parent until the caller places it; the placed bar belongs to its Qt parent.
    SearchBar *searchBar() const { return m_searchBar; }
    ViewController *searchResultsController() const { return m_results.get(); }

    void setResultsUpdater(std::weak_ptr<SearchResultsUpdating> updater) { m_updater = std::move(updater); }
    void setDelegate(std::weak_ptr<SearchControllerDelegate> delegate) { m_delegate = std::move(delegate); }

    bool isActive() const { return m_active; }
    void setActive(bool active);

    bool dimsBackground() const { return m_dimsBackground; }
    void setDimsBackground(bool dims) { m_dimsBackground = dims; }
    bool hidesNavigationBar() const { return m_hidesNavigationBar; }
    void setHidesNavigationBar(bool hides) { m_hidesNavigationBar = hides; }

    // While active: what covers the table below the bar, the dimming or the results' view; none otherwise.
    QWidget *coverView() const { return m_cover; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void present();
    void dismiss();
    void updateResults();
    void layoutCover();
    // The scroll area (the table) whose header holds the bar; none while the bar is not placed in one.
    QWidget *searchedView() const;
    void call(SearchControllerDelegate::Call which);
    void callLater(SearchControllerDelegate::Call which);

    std::shared_ptr<ViewController> m_results;
    QPointer<SearchBar> m_searchBar;
    std::weak_ptr<SearchResultsUpdating> m_updater;
    std::weak_ptr<SearchControllerDelegate> m_delegate;
    QPointer<QWidget> m_cover;
    QPointer<QWidget> m_coveredView;
    bool m_active = false;
    bool m_dimsBackground = true;
    bool m_hidesNavigationBar = true;
    bool m_resultsTransition = false;
    bool m_hidBar = false;
};

} // namespace ui
