/*
 * Builds an alert or action sheet from a list of actions and runs the picked action's handler once
 * the alert is dismissed. makePresentationContainer() puts the view in a dialog, a popover or a
 * bottom sheet, by style and device. Buttons, keys and cancelling clicks meet in pickAction(),
 * where m_picked allows one pick per presentation; dismissPicked() then waits for the presentation
 * to arrive and dismisses it. loadView() makes the buttons once, so actions must be added before
 * the view loads.
 */
#include "Platform/UI/presentation/AlertController.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/TextField.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QThread>

namespace ui {

namespace {

// These names tie the key commands and the dialog's own key handling to the functions registered
// in the constructor.
const QString kCancelAction = QStringLiteral("alertCancelViaKeyCommand");
const QString kDefaultAction = QStringLiteral("alertDefaultViaKeyCommand");

// Holds plain pointers without owning them. An alert leaves the list when picked, when it
// disappears, when its container is destroyed and in its destructor, so no entry outlives its
// alert.
QList<AlertController *> &presented()
{
    static QList<AlertController *> list;
    return list;
}

bool isPhone()
{
    return platform::Device::interfaceIdiom() == platform::Device::InterfaceIdiom::Phone;
}

// The alert's window-modal dialog. Its own key handling stands in when no key filter runs; closing it is Escape.
class AlertDialog : public QDialog
{
public:
    AlertDialog(QWidget *parent, AlertController &alert)
        : QDialog(parent)
        , m_alert(&alert)
    {
        setObjectName(QStringLiteral("alert"));
        setWindowTitle(alert.title());
        setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(this);
        // The alert's view brings its own 16-pixel margins, so the dialog adds none.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(alert.view());
    }

    // Does not call QDialog::reject(), which would hide the dialog behind the controller's back.
    // The pick dismisses it instead; without a cancel action the pick is refused and the dialog
    // stays open.
    void reject() override
    {
        if (m_alert)
            m_alert->performAction(kCancelAction, this);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return is kept from QDialog, which would click the default button itself. With no
        // default action the key does nothing.
        if (m_alert && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            m_alert->performAction(kDefaultAction, this);
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    QPointer<AlertController> m_alert;
};

// A phone's action sheet: the list at the window's bottom over the dimmed window; a click outside it cancels.
class SheetContainer : public QWidget
{
public:
    static constexpr int kMargin = 8;
    static constexpr double kSlideDuration = 0.3;

    SheetContainer(QWidget *overlay, QWidget *content, std::function<void()> clickedOutside)
        : QWidget(overlay)
        , m_content(content)
        , m_clickedOutside(std::move(clickedOutside))
    {
        setObjectName(QStringLiteral("actionSheet"));
        content->setParent(this);
        setGeometry(overlay->rect());
        // Runs before the slide because the geometry it sets is the slide's target.
        placeContent();
        // It slides up from the window's bottom edge.
        if (Animations::isEnabled()) {
            // In an overlay 800 high, content 200 high has its target top at 592. Moving it down
            // by 800 - 592 = 208 starts it at 800, just below the visible area.
            const QRect target = content->geometry();
            content->setGeometry(target.translated(0, height() - target.top()));
            Animations::animate(kSlideDuration, [content, target] { setFrame(*content, target); });
        }
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The resize Qt delivers when it first shows changes nothing and must not cut the slide short.
        if (size() != m_placedFor)
            placeContent();
        QWidget::resizeEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 102));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepted so that the click does not go on to the widgets behind the sheet. The margin
        // around the content counts as outside.
        event->accept();
        if (m_content && !m_content->geometry().contains(event->position().toPoint()) && m_clickedOutside)
            m_clickedOutside();
    }

private:
    // Wrapped labels make the height depend on the width, so that is asked first; without such a
    // dependence the size hint is used. In a 400 by 800 window, content wanting a height of 900
    // gets width 384 and height 784, with its top at 8.
    void placeContent()
    {
        if (!m_content)
            return;
        m_placedFor = size();
        const int width = std::max(0, this->width() - 2 * kMargin);
        const int height = std::min(
            m_content->heightForWidth(width) > 0 ? m_content->heightForWidth(width) : m_content->sizeHint().height(),
            this->height() - 2 * kMargin);
        m_content->setGeometry(kMargin, this->height() - kMargin - height, width, height);
    }

    QPointer<QWidget> m_content;
    QSize m_placedFor;
    std::function<void()> m_clickedOutside;
};

} // namespace

AlertController::AlertController(const QString &title, const QString &message, Style style)
    : m_message(message)
    , m_style(style)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    setTitle(title);
    // The cancel action is looked up when the key arrives, not now, as no actions have been added
    // yet.
    registerAction(kCancelAction, [this](QObject *) { pickAction(cancelAction()); });
    registerAction(kDefaultAction, [this](QObject *) {
        if (m_style == Style::Alert)
            pickAction(defaultAction());
    });
}

// pickAction() calls shared_from_this(), so an alert to be presented must be owned by a
// shared_ptr, as it is here.
std::shared_ptr<AlertController> AlertController::make(const QString &title, const QString &message, Style style)
{
    return std::make_shared<AlertController>(title, message, style);
}

AlertController::~AlertController()
{
    presented().removeAll(this);
    // Fields the view never took.
    for (const QPointer<TextField> &field : std::as_const(m_textFields)) {
        // A field with a parent is deleted along with the view; one without still belongs to this
        // object. The guarded pointer is null for a field already gone.
        if (field && !field->parent())
            delete field.data();
    }
}

// loadView() reads the message once, so it must be set before the view loads to be shown.
void AlertController::setMessage(const QString &message)
{
    m_message = message;
}

// Returns the action's index, the number setPreferredAction() takes, or -1 for a second cancel
// action. The refusal lets cancelAction() stop at the first match.
int AlertController::addAction(Action action)
{
    if (action.style == ActionStyle::Cancel && cancelAction() >= 0) {
        platform::SystemLog::write(
            QStringLiteral("An alert can have only one cancel action; \"%1\" was not added").arg(action.title));
        return -1;
    }
    m_actions.append(std::move(action));
    return int(m_actions.size()) - 1;
}

void AlertController::setPreferredAction(int index)
{
    // Checked against the actions present now, so the action must be added first; an index out of
    // range clears the preference.
    m_preferred = index >= 0 && index < m_actions.size() ? index : -1;
}

int AlertController::cancelAction() const
{
    for (int i = 0; i < m_actions.size(); ++i) {
        if (m_actions.at(i).style == ActionStyle::Cancel)
            return i;
    }
    return -1;
}

// A preferred action wins whatever its style; otherwise the first with the default style is taken.
// For Delete (destructive), Keep (default) and Cancel this gives 1. With only destructive and
// cancel actions it gives -1, so Return never deletes unless that was asked for.
int AlertController::defaultAction() const
{
    if (m_preferred >= 0)
        return m_preferred;
    for (int i = 0; i < m_actions.size(); ++i) {
        if (m_actions.at(i).style == ActionStyle::Default)
            return i;
    }
    return -1;
}

void AlertController::addTextField(const TextFieldConfiguration &configure)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (m_style != Style::Alert) {
        platform::SystemLog::write(QStringLiteral("Text fields can be added only to an alert, not to an action sheet"));
        return;
    }
    auto *field = new TextField;
    field->setObjectName(QStringLiteral("alertTextField"));
    field->setMinimumHeight(28);
    // The caller sets the field up before it has a parent or is shown.
    if (configure)
        configure(*field);
    m_textFields.append(field);
    // Before the view loads, the field waits without a parent and loadView() places it later.
    if (isViewLoaded())
        placeTextFields();
}

QList<TextField *> AlertController::textFields() const
{
    QList<TextField *> fields;
    for (const QPointer<TextField> &field : m_textFields) {
        if (field)
            fields.append(field);
    }
    return fields;
}

// Fields that already have a parent are skipped, so this can run again after each addition. With
// title, message and buttons the count is 3 and the first field goes in at 2; the next sees 4 and
// goes in at 3, which keeps their order.
void AlertController::placeTextFields()
{
    auto *layout = qobject_cast<QVBoxLayout *>(view()->layout());
    for (const QPointer<TextField> &field : std::as_const(m_textFields)) {
        if (!field || field->parent())
            continue;
        // Above the buttons, which are the last item.
        layout->insertWidget(layout->count() - 1, field);
    }
}

// Such a sheet is shown in a popover and has no cancel button, since a click outside takes its
// place.
bool AlertController::isTabletSheet() const
{
    return m_style == Style::ActionSheet && !isPhone();
}

QList<AlertController *> AlertController::presentedAlerts()
{
    return presented();
}

QList<KeyCommand> AlertController::keyCommands() const
{
    // Escape is offered for both styles, Return for alerts alone, as a sheet has no default
    // action.
    QList<KeyCommand> commands {KeyCommand(KeyCommand::kInputEscape, {}, kCancelAction)};
    if (m_style == Style::Alert)
        commands.append(KeyCommand(QStringLiteral("\r"), {}, kDefaultAction));
    return commands;
}

bool AlertController::pickAction(int index)
{
    // Refuses a second pick while the first is being carried out, the -1 of a missing action, and
    // a pick when nothing is presented.
    if (m_picked || index < 0 || index >= m_actions.size() || !presentingViewController())
        return false;
    m_picked = true;
    // Taken off the list at once, so presentedAlerts() leaves it out while it is still fading
    // away.
    presented().removeAll(this);
    // Passes a shared reference, as the caller may let go of the alert before the dismissal ends.
    dismissPicked(shared_from_this(), m_actions.at(index));
    return true;
}

void AlertController::dismissPicked(const std::shared_ptr<ViewController> &self, const Action &action)
{
    // A pick while the presentation is still arriving (fading in) waits for it.
    if (self->isBeingPresented()) {
        // Holds the alert and a copy of the action, so both last until the retry. It repeats every
        // 50 ms while animations are on and at the next turn of the main queue when they are off.
        const auto retry = [self, action] { dismissPicked(self, action); };
        if (Animations::isEnabled())
            platform::DispatchQueue::main().after(std::chrono::milliseconds(50), retry);
        else
            platform::DispatchQueue::main().async(retry);
        return;
    }
    // The handler runs only after the dismissal, so it can present something else without meeting
    // this alert.
    self->dismiss(true, [self, action] {
        if (action.handler)
            action.handler(action);
    });
}

void AlertController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("alertContent"));
    root->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    if (!title().isEmpty()) {
        auto *label = new QLabel(title(), root);
        label->setObjectName(QStringLiteral("alertTitle"));
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    if (!m_message.isEmpty()) {
        auto *label = new QLabel(m_message, root);
        label->setObjectName(QStringLiteral("alertMessage"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }

    // Two alert buttons sit side by side, cancel first; otherwise they stack with cancel last.
    QList<int> order;
    for (int i = 0; i < m_actions.size(); ++i) {
        if (i != cancelAction())
            order.append(i);
    }
    const bool sideBySide = m_style == Style::Alert && m_actions.size() == 2;
    // For OK and Cancel an alert shows Cancel, OK in a row; for A, Cancel and B it shows A, B,
    // Cancel in a column. A tablet sheet leaves the cancel action out of the order but keeps it in
    // m_actions for the click outside.
    if (cancelAction() >= 0 && !isTabletSheet()) {
        if (sideBySide)
            order.prepend(cancelAction());
        else
            order.append(cancelAction());
    }
    QBoxLayout *buttons = sideBySide ? static_cast<QBoxLayout *>(new QHBoxLayout) : new QVBoxLayout;
    buttons->setSpacing(m_style == Style::Alert ? 8 : 4);
    layout->addLayout(buttons);
    setView(root);
    // Needs the view set and the buttons' layout already added, because fields are inserted in
    // front of the last item.
    placeTextFields();
    const int preferred = m_style == Style::Alert ? defaultAction() : -1;
    for (int index : std::as_const(order)) {
        const Action &action = m_actions.at(index);
        auto *button = new QPushButton(action.title, root);
        // Buttons in a dialog are auto-default otherwise, and the one with the focus would take
        // over as the default.
        button->setAutoDefault(false);
        button->setDefault(index == preferred);
        button->setMinimumHeight(m_style == Style::ActionSheet ? 44 : 32);
        if (action.style == ActionStyle::Destructive)
            button->setStyleSheet(QStringLiteral("QPushButton { color: rgb(215, 0, 21); }"));
        QFont font = button->font();
        font.setBold(action.style == ActionStyle::Cancel || index == preferred);
        button->setFont(font);
        // Set apart from the list, as the platform's sheets show it.
        if (m_style == Style::ActionSheet && index == cancelAction())
            buttons->addSpacing(8);
        buttons->addWidget(button);
        // The index refers to m_actions, not to the button's place in the row, which differs once
        // cancel has been moved.
        connect(button, &QPushButton::clicked, this, [this, index] { pickAction(index); });
        m_buttons.append(button);
    }
}

QWidget *AlertController::makePresentationContainer(Window &window, bool covers)
{
    Q_UNUSED(covers);
    // Reset here so that an alert dismissed earlier can be presented and picked again.
    m_picked = false;
    presented().append(this);
    QWidget *container;
    QWidget *content = view();
    if (m_style == Style::Alert) {
        auto *dialog = new AlertDialog(&window, *this);
        dialog->setMinimumWidth(270);
        // Shows the window-modal dialog and returns at once; exec() would block here until it
        // closed.
        dialog->open();
        container = dialog;
    } else if (isTabletSheet()) {
        content->adjustSize();
        // As wide as the content asks for, but at least 260.
        auto *popover = new PopoverView(window.overlayLayer(), content, content->sizeHint().expandedTo({260, 0}));
        popover->setAnchor(popoverAnchor().rect, popoverAnchor().inView, popoverAnchor().arrows);
        popover->onClickOutside([this] {
            // A cancel pick made while the popover is arriving is kept and waits in
            // dismissPicked(). Without a cancel action such an early click is ignored, and a later
            // one dismisses with the separate handler in place of an action's.
            if (cancelAction() >= 0) {
                pickAction(cancelAction());
            } else if (!m_picked && !isBeingPresented()) {
                m_picked = true;
                presented().removeAll(this);
                dismiss(true, m_dismissedWithoutAction);
            }
        });
        container = popover;
    } else {
        // Without a cancel action the index is -1 and the pick is refused, so a click outside
        // leaves a phone's sheet open.
        container = new SheetContainer(window.overlayLayer(), content, [this] { pickAction(cancelAction()); });
    }
    // Covers a container destroyed without a pick, for example together with its window.
    connect(container, &QObject::destroyed, this, [this] { presented().removeAll(this); });
    return container;
}

QWidget *AlertController::presentationFadeView()
{
    // The dialog is a window of its own: its content fades.
    return m_style == Style::Alert ? view() : ViewController::presentationFadeView();
}

void AlertController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    // The keys go to the alert, not to a field left behind it; once its container shows. Its first text field
    // takes them when it has one.
    QPointer<QWidget> focus = m_buttons.isEmpty() ? nullptr : m_buttons.first();
    // The default button is preferred to the first one, which may be Cancel in a row of two.
    for (QPushButton *button : std::as_const(m_buttons)) {
        if (button->isDefault())
            focus = button;
    }
    if (const QList<TextField *> fields = textFields(); !fields.isEmpty())
        focus = fields.first();
    // Queued because the container is not showing yet; the guarded pointer covers a widget
    // destroyed in the meantime.
    platform::DispatchQueue::main().async([focus] {
        if (focus) {
            focus->activateWindow();
            focus->setFocus(Qt::OtherFocusReason);
        }
    });
}

void AlertController::viewDidDisappear(bool animated)
{
    ViewController::viewDidDisappear(animated);
    // Covers an alert dismissed by other code, which never went through pickAction(); after a pick
    // there is nothing left to remove.
    presented().removeAll(this);
}

} // namespace ui
