#pragma once

#include "Platform/UI/kernel/Font.h"

#include <QLabel>

namespace ui {

// Plain text in a font and colour; one line unless numberOfLines is 0 (any) or more than 1.
class Label : public QLabel
{
    Q_OBJECT

public:
    explicit Label(const QString &text = {}, QWidget *parent = nullptr);

    ui::Font font() const { return m_font; }
    void setFont(const ui::Font &font);
    QColor textColor() const;
    void setTextColor(const QColor &color);
    Qt::Alignment textAlignment() const { return alignment(); }
    void setTextAlignment(Qt::Alignment alignment) { setAlignment(alignment); }
    int numberOfLines() const { return m_lines; }
    void setNumberOfLines(int lines);

private:
    ui::Font m_font;
    int m_lines = 1;
};

} // namespace ui
