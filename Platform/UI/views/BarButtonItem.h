#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QBoxLayout;
class QToolButton;

namespace ui {

// An item of a navigation bar or toolbar, a value the bar renders as a QToolButton. A tap runs onTap when set,
// else the action name: with the target when there is one, else along the responder chain.
class BarButtonItem
{
public:
    enum class SystemItem {
        None,
        Done,
        Cancel,
        Edit,
        Save,
        Add,
        Action,
        Compose,
        Trash,
        Refresh,
        Stop,
        FlexibleSpace,
        FixedSpace,
    };
    enum class Style { Plain, Done };
    using TapHandler = std::function<void(const BarButtonItem &item)>;

    BarButtonItem() = default;
    explicit BarButtonItem(SystemItem systemItem);
    explicit BarButtonItem(const QString &title, Style style = Style::Plain);
    static BarButtonItem withCustomView(QWidget *view);

    SystemItem systemItem() const { return m_systemItem; }
    // The title shown: the one set, else the system item's.
    QString title() const;
    void setTitle(const QString &title) { m_title = title; }
    // The system item's name ("done", "add", ...), as tests and describeWindow name it; empty for none.
    static QString systemItemName(SystemItem item);
    QIcon image() const { return m_image; }
    void setImage(const QIcon &image) { m_image = image; }
    Style style() const { return m_style; }
    void setStyle(Style style) { m_style = style; }
    QWidget *customView() const { return m_customView; }
    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    QString accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(const QString &label) { m_accessibilityLabel = label; }

    QObject *target() const { return m_target; }
    const QString &action() const { return m_action; }
    // A null target sends the action along the responder chain.
    void setTargetAction(QObject *target, const QString &action);
    void setOnTap(TapHandler handler) { m_onTap = std::move(handler); }

    bool isSpace() const { return m_systemItem == SystemItem::FlexibleSpace || m_systemItem == SystemItem::FixedSpace; }

    // The rect of the widget showing the item (its button or custom view) in its window's coordinates, where
    // popovers and sheets anchor; empty while no bar shows it. Copies of an item share the widget last shown.
    QRect anchorRect() const;
    QWidget *shownWidget() const { return *m_shown; }

    // What a tap does; false when nothing took it.
    bool trigger() const;
    // The widget a bar shows for it: the custom view, or a tool button whose click triggers the item.
    QWidget *createWidget(QWidget *parent, const QColor &tint) const;

    // The widgets a bar shows for its items: its own buttons, which it deletes, and custom views, which belong to
    // whoever made them and are only let go.
    class Widgets
    {
    public:
        void add(const BarButtonItem &item, QWidget *bar, QBoxLayout *layout, const QColor &tint);
        void clear();
        QList<QToolButton *> buttons() const;

    private:
        QList<QWidget *> m_own;
        QList<QPointer<QWidget>> m_custom;
    };

private:
    SystemItem m_systemItem = SystemItem::None;
    QString m_title;
    QIcon m_image;
    Style m_style = Style::Plain;
    QPointer<QWidget> m_customView;
    double m_width = 0.0;
    bool m_enabled = true;
    int m_tag = 0;
    QString m_accessibilityLabel;
    QPointer<QObject> m_target;
    QString m_action;
    TapHandler m_onTap;
    std::shared_ptr<QPointer<QWidget>> m_shown = std::make_shared<QPointer<QWidget>>();
};

} // namespace ui
