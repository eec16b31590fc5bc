#pragma once

#include "Platform/UI/presentation/AlertButtons.h"

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace ui {

class ActionSheet;
class BarButtonItem;
class Toolbar;

// Answers by default as the platform does.
class ActionSheetDelegate
{
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void clickedButton(ActionSheet &, int index) { Q_UNUSED(index); }
    virtual void didDismiss(ActionSheet &, int index) { Q_UNUSED(index); }
};

// The older action sheet shape: buttons by index (destructive first, then the others, cancel last), shown as an
// AlertController action sheet: a popover at its anchor on tablets, a list at the window's bottom on phones. A
// click, or a click outside (the cancel button's index), sends clickedButton and didDismiss once the sheet is gone.
class ActionSheet : public AlertButtons, public std::enable_shared_from_this<ActionSheet>
{
public:
    ActionSheet(const QString &title, std::weak_ptr<ActionSheetDelegate> delegate,
        const QString &cancelButtonTitle = QString(), const QString &destructiveButtonTitle = QString(),
        const QStringList &otherButtonTitles = {});
    static std::shared_ptr<ActionSheet> make(const QString &title, std::weak_ptr<ActionSheetDelegate> delegate,
        const QString &cancelButtonTitle = QString(), const QString &destructiveButtonTitle = QString(),
        const QStringList &otherButtonTitles = {});

    QString title() const { return m_title; }
    void setDelegate(std::weak_ptr<ActionSheetDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<ActionSheetDelegate> delegate() const { return m_delegate.lock(); }
    int destructiveButtonIndex() const { return m_destructive; }
    void setDestructiveButtonIndex(int index) { m_destructive = index >= 0 && index < numberOfButtons() ? index : -1; }
    int firstOtherButtonIndex() const;
    // An owner's number for telling sheets apart.
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    void showFromBarButtonItem(const BarButtonItem &item, bool animated);
    void showFromToolbar(Toolbar &toolbar);
    void showInView(QWidget *view);
    void dismiss(int buttonIndex, bool animated);

protected:
    void buttonClicked(int index) override;

private:
    void show(const ViewController::PopoverAnchor &anchor);

    QString m_title;
    std::weak_ptr<ActionSheetDelegate> m_delegate;
    int m_destructive = -1;
    int m_tag = 0;
};

} // namespace ui
