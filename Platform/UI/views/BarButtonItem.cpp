/*
 * Turns bar item values into widgets and routes their taps. A bar hands its items to
 * Widgets::add(), which has each item create its button or lend its custom view and files the
 * widget by who owns it. A click runs trigger() on a copy of the item held by the button. Copies
 * share one record of the widget last shown, so anchorRect() also works on the caller's own copy.
 */
#include "Platform/UI/views/BarButtonItem.h"

#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/Responder.h"

#include <QBoxLayout>
#include <QToolButton>

namespace ui {

BarButtonItem::BarButtonItem(SystemItem systemItem)
    : m_systemItem(systemItem)
    , m_style(systemItem == SystemItem::Done ? Style::Done : Style::Plain)
{ }

BarButtonItem::BarButtonItem(const QString &title, Style style)
    : m_title(title)
    , m_style(style)
{ }

BarButtonItem BarButtonItem::withCustomView(QWidget *view)
{
    BarButtonItem item;
    item.m_customView = view;
    return item;
}

QString BarButtonItem::title() const
{
    // A title that was set wins over the system item's, so a system item can be relabelled.
    if (!m_title.isEmpty())
        return m_title;
    switch (m_systemItem) {
    case SystemItem::Done:
        return QStringLiteral("Done");
    case SystemItem::Cancel:
        return QStringLiteral("Cancel");
    case SystemItem::Edit:
        return QStringLiteral("Edit");
    case SystemItem::Save:
        return QStringLiteral("Save");
    case SystemItem::Add:
        return QStringLiteral("+");
    case SystemItem::Action:
        return QStringLiteral("Share");
    case SystemItem::Compose:
        return QStringLiteral("Compose");
    case SystemItem::Trash:
        return QStringLiteral("Delete");
    case SystemItem::Refresh:
        return QStringLiteral("Refresh");
    case SystemItem::Stop:
        return QStringLiteral("Stop");
    case SystemItem::None:
    case SystemItem::FlexibleSpace:
    case SystemItem::FixedSpace:
        break;
    }
    return QString();
}

QString BarButtonItem::systemItemName(SystemItem item)
{
    switch (item) {
    case SystemItem::None:
        return QString();
    case SystemItem::Done:
        return QStringLiteral("done");
    case SystemItem::Cancel:
        return QStringLiteral("cancel");
    case SystemItem::Edit:
        return QStringLiteral("edit");
    case SystemItem::Save:
        return QStringLiteral("save");
    case SystemItem::Add:
        return QStringLiteral("add");
    case SystemItem::Action:
        return QStringLiteral("action");
    case SystemItem::Compose:
        return QStringLiteral("compose");
    case SystemItem::Trash:
        return QStringLiteral("trash");
    case SystemItem::Refresh:
        return QStringLiteral("refresh");
    case SystemItem::Stop:
        return QStringLiteral("stop");
    case SystemItem::FlexibleSpace:
        return QStringLiteral("flexibleSpace");
    case SystemItem::FixedSpace:
        return QStringLiteral("fixedSpace");
    }
    return QString();
}

void BarButtonItem::setTargetAction(QObject *target, const QString &action)
{
    m_target = target;
    m_action = action;
}

bool BarButtonItem::trigger() const
{
    if (!m_enabled)
        return false;
    if (m_onTap) {
        // The local copy keeps the function alive if the handler replaces or clears the item's
        // onTap while it runs.
        const TapHandler handler = m_onTap;
        handler(*this);
        return true;
    }
    if (m_action.isEmpty())
        return false;
    if (m_target) {
        // The target is held as a QObject, so the cast finds out whether it can take actions; one
        // that is no Responder makes the tap fail.
        auto *responder = dynamic_cast<Responder *>(m_target.data());
        return responder && Application::shared().sendAction(m_action, nullptr, responder);
    }
    return Application::shared().sendAction(m_action, nullptr);
}

QRect BarButtonItem::anchorRect() const
{
    // Null until a bar shows the item, and null again once that widget is deleted. A custom view
    // let go by clear() is hidden, so it gives an empty rect too.
    const QWidget *widget = *m_shown;
    if (!widget || !widget->isVisible())
        return QRect();
    return QRect(widget->mapTo(widget->window(), QPoint()), widget->size());
}

QWidget *BarButtonItem::createWidget(QWidget *parent, const QColor &tint) const
{
    if (m_customView) {
        // Reparenting hides a widget, so the caller has to show it again, as Widgets::add() does.
        m_customView->setParent(parent);
        *m_shown = m_customView;
        return m_customView;
    }
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setText(title());
    if (!m_image.isNull()) {
        button->setIcon(m_image);
        // Tests the title that was set, not title(): an Add item with an image shows the icon
        // alone, although its text is "+". The text still serves as the accessible name.
        button->setToolButtonStyle(m_title.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    }
    button->setEnabled(m_enabled);
    button->setAccessibleName(m_accessibilityLabel.isEmpty() ? title() : m_accessibilityLabel);
    button->setProperty("systemItem", systemItemName(m_systemItem));
    // Zero, the default, leaves the width to the layout.
    if (m_width > 0.0)
        button->setFixedWidth(int(m_width));
    QFont font = button->font();
    font.setBold(m_style == Style::Done);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 0 8px; }"
                                         "QToolButton:disabled { color: palette(mid); }")
                              .arg(tint.name()));
    // The item is copied: the bar keeps it as it was when shown.
    QObject::connect(button, &QToolButton::clicked, button, [item = *this] { item.trigger(); });
    *m_shown = button;
    return button;
}

void BarButtonItem::Widgets::add(const BarButtonItem &item, QWidget *bar, QBoxLayout *layout, const QColor &tint)
{
    QWidget *widget = item.createWidget(bar, tint);
    layout->addWidget(widget);
    // Needed for both kinds: a child added to a visible bar starts hidden, and a custom view was
    // hidden when it was reparented.
    widget->show();
    if (item.customView())
        m_custom.append(widget);
    else
        m_own.append(widget);
}

void BarButtonItem::Widgets::clear()
{
    // Deleting a button also drops its click connection and the item copy stored in it.
    qDeleteAll(m_own);
    m_own.clear();
    for (QWidget *view : std::as_const(m_custom)) {
        // Null when the view's owner has deleted it in the meantime.
        if (view) {
            view->hide();
            // Without a parent the view is no longer deleted along with the bar, and it can be
            // shown again by another one.
            view->setParent(nullptr);
        }
    }
    m_custom.clear();
}

QList<QToolButton *> BarButtonItem::Widgets::buttons() const
{
    // Custom views are left out, even those that are tool buttons themselves.
    QList<QToolButton *> buttons;
    for (QWidget *widget : m_own) {
        if (auto *button = qobject_cast<QToolButton *>(widget))
            buttons.append(button);
    }
    return buttons;
}

} // namespace ui
