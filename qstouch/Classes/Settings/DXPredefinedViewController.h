#pragma once

#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/presentation/AlertView.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class VLQSSnippetGroup;

namespace platform {
class HttpClient;
}

namespace ui {
class ProgressView;
class TableView;
} // namespace ui

// "Add Snippet Group": a menu of predefined groups (downloaded from the maker's site, or the built-in sample), or
// a prompt for the address of a group file. A download shows its progress; a web page in place of a group goes to
// the group-locating view, whose chosen link comes back here. What arrives is imported as a new group; a group of
// the same name may then be replaced. Every path that ends its work closes the screen. Main thread.
class DXPredefinedViewController : public ui::ViewController,
                                   public ui::TableDataSource,
                                   public ui::TableDelegate,
                                   public ui::AlertViewDelegate
{
    Q_OBJECT

public:
    static const QString kCellIdentifier; // "predefinedCellID"
    // The menu's location of the built-in sample.
    static const QString kSampleLocation; // "file://Default.quillspinner"
    // A download gives up after this long, and beyond this size.
    static constexpr int kDownloadSeconds = 60;
    static constexpr qint64 kMaxDownloadBytes = 32 * 1024 * 1024;

    explicit DXPredefinedViewController(const QString &nibName = QStringLiteral("Predefined"));
    ~DXPredefinedViewController() override;

    // The menu's locations and names, in order.
    static QStringList predefinedLocations();
    static QStringList predefinedNames();
    // True when one of the first three lines begins with an HTML marker, in the named encoding (ASCII without).
    static bool webDataLooksLikeWebPageWithEncoding(const QByteArray &data, const QString &encodingName);

    // Asks for a group URL once on screen (else the menu); forgets any held-back work.
    bool needsPromptForURL() const { return m_needsPromptForURL; }
    void setNeedsPromptForURL(bool needs);

    ui::TableView *myTableView() const { return m_myTableView; }
    QLabel *progressLabel() const { return m_progressLabel; }
    ui::ProgressView *progressView() const { return m_progressView; }
    const QStringList &menuList() const { return m_menuList; }
    bool viewVisible() const { return m_viewVisible; }
    bool seekingActualURL() const { return m_seekingActualURL; }
    bool isDownloading() const { return m_currentDownload != nullptr; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Runs `routine` now when on screen, else on the main queue when the screen next appears.
    void performWhenVisible(std::function<void()> routine);
    // Starts a download of an http(s) address; none: the caller filled the data (the built-in sample).
    void beginDownloadingURL(const std::optional<QString> &address);
    void loadBuiltInSample();
    void add();
    void cancel();

    // ui::TableDataSource / ui::TableDelegate
    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    bool implements(ui::TableDelegate::Call call) const override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;

    // ui::AlertViewDelegate
    void clickedButton(ui::AlertView &alert, int index) override;

private:
    struct Download
    {
        QUrl url;
        int status = 0;
        QString mimeType;
        QString encodingName;
        QUrl responseURL;
        double fullDataLength = -1;
        bool haveResponse = false;
    };

    std::shared_ptr<DXPredefinedViewController> self();
    void failDownload(const QString &message);
    void connectionDidFinishLoading();
    void finishingPass(bool wasSeeking);
    // On the store's access queue, inside a transaction: the new group, or none with `errorMessage` set.
    std::shared_ptr<VLQSSnippetGroup> importGroup(QString &groupName, QString &errorMessage);
    void showAlert(const QString &title, const QString &message);
    void closeScreen();
    void endDownload();

    ui::TableView *m_myTableView = nullptr;
    QLabel *m_progressLabel = nullptr;
    ui::ProgressView *m_progressView = nullptr;
    QStringList m_menuList;
    std::unique_ptr<platform::HttpClient> m_currentDownload;
    std::optional<Download> m_download;
    QByteArray m_downloadData;
    bool m_needsPromptForURL = false;
    bool m_seekingActualURL = false;
    qint64 m_urlsLoaded = 0;
    // Each download's number: a late answer or time limit of an earlier one is ignored.
    quint64 m_downloadNumber = 0;
    std::shared_ptr<ui::AlertView> m_groupExistsAlert;
    std::shared_ptr<VLQSSnippetGroup> m_existingGroup;
    bool m_viewVisible = false;
    QList<std::function<void()>> m_opsToPerformOnAppearance;
};
