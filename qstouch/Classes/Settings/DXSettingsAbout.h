#pragma once

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/kernel/ViewController.h"

#include <QString>

#include <memory>

class KRUStaticTableViewController;
class QLabel;

// The about screen ("SettingsAbout"): the version line, and below it one credits row per outside component this
// build uses; a row opens the component's home or licence page. The rows follow the system text size.
class DXSettingsAbout : public ui::ViewController
{
    Q_OBJECT

public:
    explicit DXSettingsAbout(const QString &nibName = QStringLiteral("SettingsAbout"));
    ~DXSettingsAbout() override;

    QLabel *versionLabel() const { return m_versionLabel; }
    const std::shared_ptr<KRUStaticTableViewController> &tableViewCtlr() const { return m_tableViewCtlr; }
    // Opens a page in the browser; logs "Failed to open URL: …" when the text is no URL or nothing opened it.
    static void openURLString(const QString &string);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void buildTable();
    void preferredContentSizeChanged();

private:
    std::shared_ptr<KRUStaticTableViewController> m_tableViewCtlr;
    QLabel *m_versionLabel = nullptr;
    QWidget *m_placeHolderView = nullptr;
    QString m_versionFormatStr;
    bool m_navBarWasTranslucent = false;
    platform::NotificationCenter::Token m_sizeObserver {};
};
