/*
 * Adapts QLabel to the platform's font, colour and line settings, keeping the ui::Font because
 * QLabel stores just the QFont made from it.
 */
#include "Platform/UI/views/Label.h"

namespace ui {

Label::Label(const QString &text, QWidget *parent)
    : QLabel(parent)
    , m_font(Font::systemFont(17.0))
{
    // Markup in the text is shown literally.
    setTextFormat(Qt::PlainText);
    setText(text);
    QLabel::setFont(m_font.toQFont());
}

void Label::setFont(const ui::Font &font)
{
    m_font = font;
    QLabel::setFont(font.toQFont());
}

QColor Label::textColor() const
{
    return palette().color(foregroundRole());
}

void Label::setTextColor(const QColor &color)
{
    QPalette colours = palette();
    colours.setColor(foregroundRole(), color);
    setPalette(colours);
}

void Label::setNumberOfLines(int lines)
{
    m_lines = lines;
    // Just 1 turns wrapping off; 0 wraps too.
    setWordWrap(lines != 1);
}

} // namespace ui
