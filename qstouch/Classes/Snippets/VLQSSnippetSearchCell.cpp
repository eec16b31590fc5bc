/*
 * Builds and places the two labels of a search result row; whoever fills in the texts has to ask
 * for a new layout afterwards, as the positions depend on the labels' size hints.
 */
#include "qstouch/Classes/Snippets/VLQSSnippetSearchCell.h"

#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/views/Label.h"

#include <algorithm>

VLQSSnippetSearchCell::VLQSSnippetSearchCell(const QString &reuseIdentifier)
    : ui::TableViewCell(Style::Default, reuseIdentifier)
{
    // On the cell itself, not its content view, as the rows' own labels are not used.
    m_abbreviationLabel = new ui::Label(QString(), this);
    m_snippetLabel = new ui::Label(QString(), this);
    m_snippetLabel->setFont(ui::Font::systemFont(kDetailFontSize));
}

void VLQSSnippetSearchCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    if (!m_abbreviationLabel || !m_snippetLabel)
        return;
    // A cell 320 wide gives labels of 320 - 20 - 20 = 280; one narrower than 40 gives 0 instead of
    // a negative width.
    const int width = std::max(0, this->width() - kLeadingLabelConstant - kTrailingLabelConstant);
    const int upper = m_abbreviationLabel->sizeHint().height();
    const int lower = m_snippetLabel->sizeHint().height();
    m_abbreviationLabel->setGeometry(kLeadingLabelConstant, kAbbreviationLabelTopConstant, width, upper);
    m_snippetLabel->setGeometry(kLeadingLabelConstant, height() - kSnippetLabelBottomConstant - lower, width, lower);
    m_abbreviationLabel->raise();
    m_snippetLabel->raise();
}
