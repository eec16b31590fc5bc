#pragma once

#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextFieldDelegate.h"

#include <QPointer>

#include <memory>

// A form row for sign-in screens: a bold caption on the left and an editable field filling the rest of the row.
class WQEditableCell : public ui::TableViewCell
{
    Q_OBJECT

public:
    WQEditableCell(Style style, const QString &reuseIdentifier, std::weak_ptr<ui::TextFieldDelegate> delegate);

    ui::TextField *textField() const { return m_textField; }
    // Sets the caption and the placeholder and lays the cell out again at once.
    void setLabelTextAndPlaceholderText(const QString &labelText, const QString &placeholderText);

    void layoutSubviews() override;
    void setSelected(bool selected, bool animated = false) override;

private:
    QPointer<ui::TextField> m_textField;
};
