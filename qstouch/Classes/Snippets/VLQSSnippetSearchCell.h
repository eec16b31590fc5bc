#pragma once

#include "Platform/UI/itemviews/TableViewCell.h"

#include <QPointer>
#include <QString>

namespace ui {
class Label;
} // namespace ui

inline const QString kVLQSSnippetSearchCellReuseIdentifier = QStringLiteral("Snippet Search Reuse Identifier");

// A search result: the snippet's abbreviation on an upper line, its text smaller on a lower one, each one line and
// 20 points in from both sides; the upper hangs 5 points below the top, the lower stands 5 points above the bottom.
class VLQSSnippetSearchCell : public ui::TableViewCell
{
    Q_OBJECT

public:
    static constexpr double kDetailFontSize = 11.0;
    static constexpr int kLeadingLabelConstant = 20;
    static constexpr int kTrailingLabelConstant = 20;
    static constexpr int kAbbreviationLabelTopConstant = 5;
    static constexpr int kSnippetLabelBottomConstant = 5;

    explicit VLQSSnippetSearchCell(const QString &reuseIdentifier = kVLQSSnippetSearchCellReuseIdentifier);

    ui::Label *abbreviationLabel() const { return m_abbreviationLabel; }
    ui::Label *snippetLabel() const { return m_snippetLabel; }

    void layoutSubviews() override;

private:
    QPointer<ui::Label> m_abbreviationLabel;
    QPointer<ui::Label> m_snippetLabel;
};
