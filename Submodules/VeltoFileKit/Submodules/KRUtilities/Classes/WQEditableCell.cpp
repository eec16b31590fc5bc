#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/WQEditableCell.h"

#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/kernel/Color.h"
#include "Platform/UI/kernel/Font.h"
#include "Platform/UI/kernel/ViewGeometry.h"

#include <QLabel>

namespace {

void setTextColour(QWidget &widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget.palette();
    palette.setColor(role, colour);
    widget.setPalette(palette);
}

} // namespace

WQEditableCell::WQEditableCell(
    Style style, const QString &reuseIdentifier, std::weak_ptr<ui::TextFieldDelegate> delegate)
    : ui::TableViewCell(style, reuseIdentifier)
{
    // The platform's dark text colour is black.
    const QColor darkText = ui::Color::black().toQColor();
    textLabel()->setFont(ui::Font::boldSystemFont(16).toQFont());
    setTextColour(*textLabel(), QPalette::WindowText, darkText);

    // On the cell itself, not its content view.
    m_textField = new ui::TextField(this);
    ui::setFrame(*m_textField, QRect());
    m_textField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_textField->setFont(ui::Font::systemFont(16).toQFont());
    setTextColour(*m_textField, QPalette::Text, darkText);
    m_textField->setClearButtonMode(ui::TextField::ClearButtonMode::WhileEditing);
    m_textField->setDelegate(std::move(delegate));
}

void WQEditableCell::setLabelTextAndPlaceholderText(const QString &labelText, const QString &placeholderText)
{
    textLabel()->setText(labelText);
    m_textField->setPlaceholder(placeholderText);
    layoutSubviews();
}

void WQEditableCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    QLabel *label = textLabel();
    label->resize(label->sizeHint());

    const QRect bounds = ui::bounds(*contentView());
    const int spacing = DeviceIsPad() ? 45 : 15;
    const QRect labelFrame(bounds.x() + 10, bounds.y() + 12, label->width(), label->height());
    ui::setFrame(*label, labelFrame);

    const int fieldX = labelFrame.x() + labelFrame.width() + spacing;
    // Phones: the field ends at the content view's right edge. Tablets' wider spacing would push it past that
    // edge with the phone's width, so the field takes what is left of the content view.
    const int fieldWidth = DeviceIsPad() ? bounds.width() - fieldX : bounds.width() - labelFrame.width() - 25;
    ui::setFrame(*m_textField, QRect(fieldX, bounds.y(), std::max(0, fieldWidth), bounds.height()));
}

void WQEditableCell::setSelected(bool selected, bool animated)
{
    ui::TableViewCell::setSelected(selected, animated);
}
