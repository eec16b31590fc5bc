#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace ui {

class TableView;

// A row's widget. The table lays it out at the row's frame; contentView holds the labels and the image and is
// what subclasses add their widgets to. Main thread only.
class TableViewCell : public QWidget
{
    Q_OBJECT

public:
    enum class Style { Default, Value1, Value2, Subtitle };
    enum class AccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
    enum class SelectionStyle { None, Blue, Gray, Default };
    // Bits of willTransitionToState.
    enum StateMask { ShowingEditControl = 1, ShowingDeleteConfirmation = 2 };

    explicit TableViewCell(
        Style style = Style::Default, const QString &reuseIdentifier = {}, QWidget *parent = nullptr);
    ~TableViewCell() override;

    Style style() const { return m_style; }
    QString reuseIdentifier() const { return m_reuseIdentifier; }

    QLabel *textLabel() const { return m_textLabel; }
    // None for the default style.
    QLabel *detailTextLabel() const { return m_detailTextLabel; }
    // Made on first use; shown while it has a pixmap.
    QLabel *imageView();
    QWidget *contentView() const { return m_contentView; }

    AccessoryType accessoryType() const { return m_accessoryType; }
    void setAccessoryType(AccessoryType type);
    // Takes the widget as its Qt child; replaces accessoryType's drawing while set.
    QWidget *accessoryView() const { return m_accessoryView; }
    void setAccessoryView(QWidget *view);
    SelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(SelectionStyle style) { m_selectionStyle = style; }

    bool isSelected() const { return m_selected; }
    bool isHighlighted() const { return m_highlighted; }
    bool isEditing() const { return m_editing; }
    virtual void setSelected(bool selected, bool animated = false);
    virtual void setHighlighted(bool highlighted, bool animated = false);
    virtual void setEditing(bool editing, bool animated = false);

    // Called before dequeueReusableCell hands the cell out again; resets selection and highlight.
    virtual void prepareForReuse();
    // Places the content view, labels, image and accessory; subclasses call it and then place their own widgets.
    virtual void layoutSubviews();
    virtual void willTransitionToState(int stateMask);

    // The table showing the cell, if any.
    TableView *tableView() const { return m_table; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class TableView;
    // Set by the table as it shows and hides rows.
    // separator: none, inset under the text, or across the whole row (a grouped section's last row).
    enum class Separator { None, Inset, Full };
    void setTableState(TableView *table, Separator separator, bool deleteControl, bool moveHandle, bool indent);
    void setShowsDeleteConfirmation(const QString &title);
    QRect deleteControlRect() const;
    QRect moveHandleRect() const;
    QRect accessoryRect() const;

    Style m_style;
    QString m_reuseIdentifier;
    QWidget *m_contentView = nullptr;
    QLabel *m_textLabel = nullptr;
    QLabel *m_detailTextLabel = nullptr;
    QLabel *m_imageView = nullptr;
    AccessoryType m_accessoryType = AccessoryType::None;
    QPointer<QWidget> m_accessoryView;
    QAbstractButton *m_detailButton = nullptr;
    QAbstractButton *m_deleteButton = nullptr;
    SelectionStyle m_selectionStyle = SelectionStyle::Default;
    QPointer<TableView> m_table;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_editing = false;
    Separator m_separator = Separator::Inset;
    bool m_deleteControl = false;
    bool m_moveHandle = false;
    bool m_indent = true;
};

} // namespace ui
