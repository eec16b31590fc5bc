#pragma once

#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace ui {

// The 44-high bar at the top of a navigation controller: back button, left items, the title (or title view) in
// the middle, right items.
class NavigationBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int barHeight = 44;

    explicit NavigationBar(QWidget *parent = nullptr);

    // Shows `item`; `backTitle` set shows a back button with that title.
    void showItem(NavigationItem *item, const std::optional<QString> &backTitle);
    NavigationItem *item() const { return m_item; }

    QString title() const;
    std::optional<QString> backTitle() const { return m_backTitle; }
    QList<BarButtonItem> leftItems() const;
    QList<BarButtonItem> rightItems() const;
    // The buttons shown with the items they show, left to right (the back button first, without an item).
    QList<QToolButton *> buttons() const;
    QToolButton *backButton() const { return m_backButton; }

    bool isTranslucent() const { return m_translucent; }
    void setTranslucent(bool translucent) { m_translucent = translucent; }
    QColor barTintColor() const { return m_barTintColor; }
    void setBarTintColor(const QColor &color);
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);

    static QColor defaultBarColor() { return QColor(247, 247, 247); }
    // The bars' background and the hairline between bar and content.
    static void paintBackground(QWidget &bar, const QColor &color, bool hairlineAtBottom);
    // The tint a bar's items take: its window's.
    static QColor tintFor(const QWidget &bar);

Q_SIGNALS:
    void backTapped();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    QPointer<NavigationItem> m_item;
    std::optional<QString> m_backTitle;
    QHBoxLayout *m_left;
    QHBoxLayout *m_right;
    QLabel *m_title;
    QPointer<QWidget> m_titleView;
    QToolButton *m_backButton;
    BarButtonItem::Widgets m_itemWidgets;
    bool m_translucent = true;
    QColor m_barTintColor = defaultBarColor();
    double m_alpha = 1.0;
};

} // namespace ui
