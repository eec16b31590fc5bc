#pragma once

#include "Platform/UI/itemviews/TableViewCell.h"

#include "Platform/UI/views/Button.h"

#include <QPointer>

#include <functional>

namespace ui {
class Image;
} // namespace ui

// A row of the snippet list: the abbreviation, then the label or a preview of the content. The reuse identifier
// chooses the kind: "Action" adds the share button (phones), "Conflict" or "Duplicate" a warning button, "Empty" a
// grey italic "(empty)". The buttons leave the row while it edits. Main thread.
class DXSnippetTableViewCell : public ui::TableViewCell
{
    Q_OBJECT

public:
    enum WarningType { Normal = 0, Duplicate = 1, Conflict = 2, Initialising = 3 };

    explicit DXSnippetTableViewCell(const QString &reuseIdentifier);
    ~DXSnippetTableViewCell() override;

    int warningType() const { return m_warningType; }
    ui::Button *actionButton() const { return m_actionButton; }
    ui::Button *conflictButton() const { return m_conflictButton; }
    QLabel *abbreviationLabel() const { return textLabel(); }
    QLabel *contentLabel() const { return detailTextLabel(); }

    // The share image every row shares, made on first use; released when a snippet list goes.
    static ui::Image shareImage();
    static void releaseShareImage();

    // What the buttons do: the list sets it as it fills the row (share, conflicts, duplicates).
    enum class ButtonKind { Share, Conflicts, Duplicates };
    using ButtonHandler = std::function<void(DXSnippetTableViewCell &cell, ui::Button &button, ButtonKind kind)>;
    void setButtonHandler(ButtonHandler handler) { m_handler = std::move(handler); }

    void layoutSubviews() override;
    void prepareForReuse() override;
    void setEditing(bool editing, bool animated = false) override;

private:
    void tapped(ui::Button *button, ButtonKind kind);
    void showButtons(bool shown);

    int m_warningType = Initialising;
    QPointer<ui::Button> m_conflictButton;
    QPointer<ui::Button> m_actionButton;
    ButtonHandler m_handler;
};
