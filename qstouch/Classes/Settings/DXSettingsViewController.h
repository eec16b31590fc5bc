#pragma once

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableDelegate.h"
#include "Platform/UI/kernel/ViewController.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace ui {
class Switch;
class TableView;
} // namespace ui

// Keys of the section and row descriptions: a section's dictionary describes the section and its first row; the
// further rows are nested under kNextView ... kSixthView.
inline const QString kSectionTitleKey = QStringLiteral("sectionTitleKey");
inline const QString kSourceKey = QStringLiteral("sourceKey");
inline const QString kLabelKey = QStringLiteral("labelKey");
inline const QString kViewKey = QStringLiteral("viewKey");
inline const QString kDetailKey = QStringLiteral("detailKey");
inline const QString kNextView = QStringLiteral("nextViewKey");
inline const QString kThirdView = QStringLiteral("thirdViewKey");
inline const QString kFourthView = QStringLiteral("fourthViewKey");
inline const QString kFifthView = QStringLiteral("fifthViewKey");
inline const QString kSixthView = QStringLiteral("sixthViewKey");

// The general settings ("Settings"): switches for the matching, keyboard, sharing and e-mail preferences, each
// kept where its readers look (the snippet store's settings, the standard defaults or the application group's
// suite), and rows that open the layout and sort choices and the sync screen. Phones: the root of a presented
// navigation controller with Done; tablets: the "General" page of the settings sheet.
class DXSettingsViewController : public ui::ViewController, public ui::TableDataSource, public ui::TableDelegate
{
    Q_OBJECT

public:
    explicit DXSettingsViewController(const QString &nibName = QStringLiteral("Settings"));
    ~DXSettingsViewController() override;

    // The snippet sort choices, in order, and the current one ("None" for anything else stored).
    static QStringList sortOrderNames();
    static QString sortSnippets();
    static QString appGroupID();
    // "KeyboardLayout_<language>" of the custom keyboard's "CurrentKeyboard"; null without one.
    static QString currentKeyboardLayoutPreferenceName();
    // The layouts offered for the keyboard's language; empty when it has none.
    static QStringList keyboardLayouts();
    static QString keyboardLayout();
    // The sync method's display name, localised.
    static QString syncStatus();
    static QRect frameForSettingSwitch() { return QRect(256, 6, 94, 27); }

    // The switches, made on first use.
    ui::Switch *ignoreCase();
    ui::Switch *autoCaps();
    ui::Switch *bonjourGroupSending();
    ui::Switch *expandImmediately();
    ui::Switch *autoCorrection();
    ui::Switch *shareSnippetsToOthers();
    ui::Switch *playExpansionSound();
    ui::Switch *keyboardClicks();
    ui::Switch *capitalKeyCaps();
    ui::Switch *firstLineSubject();

    const QVariantList &dataSourceArray() const { return m_dataSourceArray; }
    ui::TableView *tableView();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void switchAction(QObject *sender);
    void settingsChanged();
    void doneAction();
    void doneViaKeyCommand(QObject *sender);
    void escapeViaKeyCommand(QObject *sender);

    // ui::TableDataSource
    bool implements(ui::TableDataSource::Call call) const override;
    int numberOfSections(ui::TableView &table) override;
    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    QString titleForHeader(ui::TableView &table, int section) override;
    QString titleForFooter(ui::TableView &table, int section) override;

    // ui::TableDelegate
    bool implements(ui::TableDelegate::Call call) const override;
    double heightForRow(ui::TableView &table, ui::IndexPath path) override;
    double heightForHeader(ui::TableView &table, int section) override;
    double heightForFooter(ui::TableView &table, int section) override;
    void didSelectRow(ui::TableView &table, ui::IndexPath path) override;

private:
    ui::Switch *makeSwitch(QPointer<ui::Switch> &slot, const QString &name);
    QVariantMap rowDescription(ui::IndexPath path) const;
    QString detailText(const QString &detailName) const;
    // 8 points without text; otherwise the scaled 40 for a text wider than `widthShare` of the table, else 30.
    double sectionEdgeHeight(const QString &text, double widthShare);
    void stopObserving();

    QPointer<ui::Switch> m_ignoreCase;
    QPointer<ui::Switch> m_autoCaps;
    QPointer<ui::Switch> m_bonjourGroupSending;
    QPointer<ui::Switch> m_expandImmediately;
    QPointer<ui::Switch> m_autoCorrection;
    QPointer<ui::Switch> m_shareSnippetsToOthers;
    QPointer<ui::Switch> m_playExpansionSound;
    QPointer<ui::Switch> m_keyboardClicks;
    QPointer<ui::Switch> m_capitalKeyCaps;
    QPointer<ui::Switch> m_firstLineSubject;
    bool m_pushingDetailVC = false;
    QVariantList m_dataSourceArray;
    QList<platform::NotificationCenter::Token> m_observers;
};
