#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QPushButton;

namespace ui {

class TextField;

// An alert or action sheet with its actions, shown with present().
// - An alert is a window-modal dialog (opened, never run in a loop of its own). Return picks the preferred action,
//   else the first default one; Escape picks the cancel action (nothing without one).
// - An action sheet is, on tablets, a popover list at popoverAnchor without its cancel action (a click outside
//   picks it); on phones a list at the window's bottom over the dimmed window, Cancel last, where a click outside
//   picks it too. Escape picks it in both.
// Picking an action dismisses the controller; the action's handler runs once the dismissal is done, on a later
// turn, so that it may present again. The keys reach the alert before any screen under it: it is the first link of
// the chain from its buttons.
class AlertController : public ViewController
{
    Q_OBJECT

public:
    enum class Style { Alert, ActionSheet };
    enum class ActionStyle { Default, Cancel, Destructive };
    struct Action
    {
        QString title;
        ActionStyle style = ActionStyle::Default;
        std::function<void(const Action &action)> handler;
    };
    using TextFieldConfiguration = std::function<void(TextField &field)>;

    AlertController(const QString &title, const QString &message, Style style = Style::Alert);
    static std::shared_ptr<AlertController> make(
        const QString &title, const QString &message, Style style = Style::Alert);
    ~AlertController() override;

    QString message() const { return m_message; }
    void setMessage(const QString &message);
    Style preferredStyle() const { return m_style; }

    // Returns the action's index; a second cancel action is refused with a log line (-1).
    int addAction(Action action);
    const QList<Action> &actions() const { return m_actions; }
    // -1 for none.
    int preferredAction() const { return m_preferred; }
    void setPreferredAction(int index);
    // The cancel action's index, -1 for none.
    int cancelAction() const;

    // Adds a text field under the message, configured at once; alerts only (an action sheet's is refused with a
    // log line). The first field has the focus when the alert opens, and Return in a field picks the default
    // action as elsewhere in the alert.
    void addTextField(const TextFieldConfiguration &configure);
    // In the order added; they live as long as the controller.
    QList<TextField *> textFields() const;

    // Picks an action as a click on its button does; false when there is no such action or one was picked already.
    bool pickAction(int index);
    // Runs once a tablet's action sheet without a cancel action is closed by a click outside, which picks nothing.
    void setDismissedWithoutActionHandler(std::function<void()> handler)
    {
        m_dismissedWithoutAction = std::move(handler);
    }
    // The buttons shown, in order (the cancel action's is hidden in a tablet's popover).
    QList<QPushButton *> buttons() const { return m_buttons; }
    // The alerts and action sheets presented now, oldest first.
    static QList<AlertController *> presentedAlerts();

    QList<KeyCommand> keyCommands() const override;

protected:
    void loadView() override;
    bool coversPresenter() const override { return false; }
    QWidget *makePresentationContainer(Window &window, bool covers) override;
    QWidget *presentationFadeView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    bool isTabletSheet() const;
    int defaultAction() const;
    void placeTextFields();
    static void dismissPicked(const std::shared_ptr<ViewController> &self, const Action &action);

    QString m_message;
    Style m_style;
    QList<Action> m_actions;
    int m_preferred = -1;
    // Kept unparented until the view takes them.
    QList<QPointer<TextField>> m_textFields;
    QList<QPushButton *> m_buttons;
    bool m_picked = false;
    std::function<void()> m_dismissedWithoutAction;
};

} // namespace ui
