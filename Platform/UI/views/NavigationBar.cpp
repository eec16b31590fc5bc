/*
 * Shows one NavigationItem at a time as a row of back button, left items, title and right items.
 * showItem subscribes to the item's changed signal, and each change runs rebuild, which clears the
 * item buttons and makes them anew from what the item holds at that moment. The item and its title
 * view are held through QPointer, so either may be destroyed elsewhere; the accessors then answer
 * empty values. A click on the back button is passed on as backTapped, and the owner decides what
 * to show next.
 */
#include "Platform/UI/views/NavigationBar.h"

#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace ui {

NavigationBar::NavigationBar(QWidget *parent)
    : QWidget(parent)
    , m_left(new QHBoxLayout)
    , m_right(new QHBoxLayout)
    , m_title(new QLabel(this))
    , m_backButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("navigationBar"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont font = m_title->font();
    font.setBold(true);
    m_title->setFont(font);
    m_backButton->setObjectName(QStringLiteral("back"));
    m_backButton->setAutoRaise(true);
    m_backButton->setProperty("systemItem", QStringLiteral("back"));
    m_backButton->hide();
    connect(m_backButton, &QToolButton::clicked, this, &NavigationBar::backTapped);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(4);
    m_left->setSpacing(4);
    m_right->setSpacing(4);
    layout->addWidget(m_backButton);
    layout->addLayout(m_left);
    // Equal stretches on both sides centre the title in the room the buttons leave, not in the
    // bar: 100 pixels of left items and none on the right put it about 50 pixels right of the
    // bar's middle.
    layout->addStretch(1);
    layout->addWidget(m_title);
    layout->addStretch(1);
    layout->addLayout(m_right);
}

void NavigationBar::showItem(NavigationItem *item, const std::optional<QString> &backTitle)
{
    // Showing the same item again must not connect a second time, or each change would run rebuild
    // twice.
    if (m_item != item) {
        if (m_item)
            disconnect(m_item, nullptr, this, nullptr);
        m_item = item;
        if (item)
            connect(item, &NavigationItem::changed, this, &NavigationBar::rebuild);
    }
    m_backTitle = backTitle;
    // Needed for an unchanged item too, since the back title may differ.
    rebuild();
}

QString NavigationBar::title() const
{
    return m_item ? m_item->title() : QString();
}

QList<BarButtonItem> NavigationBar::leftItems() const
{
    return m_item ? m_item->leftBarButtonItems() : QList<BarButtonItem> {};
}

QList<BarButtonItem> NavigationBar::rightItems() const
{
    return m_item ? m_item->rightBarButtonItems() : QList<BarButtonItem> {};
}

QList<QToolButton *> NavigationBar::buttons() const
{
    QList<QToolButton *> buttons;
    // Asks whether the button would show if the bar did, so the answer also holds while the bar
    // itself is hidden.
    if (m_backButton->isVisibleTo(const_cast<NavigationBar *>(this)))
        buttons.append(m_backButton);
    buttons += m_itemWidgets.buttons();
    return buttons;
}

void NavigationBar::setBarTintColor(const QColor &color)
{
    m_barTintColor = color.isValid() ? color : defaultBarColor();
    update();
}

void NavigationBar::setAlpha(double alpha)
{
    m_alpha = alpha;
    // A fully opaque bar needs no effect; setting null also deletes the one installed before.
    // Below 1 the installed effect is reused and only its opacity changes.
    if (alpha >= 1.0) {
        setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

void NavigationBar::paintBackground(QWidget &bar, const QColor &color, bool hairlineAtBottom)
{
    QPainter painter(&bar);
    painter.fillRect(bar.rect(), color);
    painter.setPen(color.darker(125));
    // The last pixel row is height - 1, so a bar 44 high has its bottom hairline at y 43.
    const int y = hairlineAtBottom ? bar.height() - 1 : 0;
    painter.drawLine(0, y, bar.width(), y);
}

QColor NavigationBar::tintFor(const QWidget &bar)
{
    const Window *window = Window::forWidget(&bar);
    return window ? window->tintColor() : Window::defaultTintColor();
}

void NavigationBar::paintEvent(QPaintEvent *)
{
    paintBackground(*this, m_barTintColor, true);
}

void NavigationBar::rebuild()
{
    // The old item widgets go first; otherwise every change would add a second set beside them.
    m_itemWidgets.clear();
    const QColor tint = tintFor(*this);
    const auto add = [&](QHBoxLayout *layout, const QList<BarButtonItem> &items) {
        for (const BarButtonItem &item : items) {
            if (item.isSpace())
                continue;
            m_itemWidgets.add(item, this, layout, tint);
        }
    };
    const QList<BarButtonItem> left = leftItems();
    // Left items take the back button's place: with a back title and one left item, only the left
    // item shows. Space items count here too, although they get no widget.
    m_backButton->setVisible(m_backTitle.has_value() && left.isEmpty() && !(m_item && m_item->hidesBackButton()));
    m_backButton->setText(QStringLiteral("‹ %1").arg(m_backTitle.value_or(QString())));
    m_backButton->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(tint.name()));
    add(m_left, left);
    add(m_right, rightItems());
    // A view that is no longer the title view is hidden and detached, not deleted, so the bar's
    // destruction won't take it along. This must happen before m_titleView is overwritten below.
    if (m_titleView && (!m_item || m_item->titleView() != m_titleView)) {
        m_titleView->hide();
        m_titleView->setParent(nullptr);
    }
    m_titleView = m_item ? m_item->titleView() : nullptr;
    if (m_titleView) {
        m_title->hide();
        auto *layout = static_cast<QHBoxLayout *>(this->layout());
        // The hidden label keeps its place in the layout, and its index puts the view between the
        // two stretches. Inserting also makes the view a child of the bar.
        layout->insertWidget(layout->indexOf(m_title), m_titleView);
        m_titleView->show();
    } else {
        m_title->setText(title());
        m_title->show();
    }
}

} // namespace ui
