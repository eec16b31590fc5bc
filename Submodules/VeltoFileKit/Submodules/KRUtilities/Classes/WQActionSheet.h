#pragma once

#include "Platform/UI/presentation/ActionSheet.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

// An action sheet whose buttons run blocks, one per button in button order. It keeps itself alive from showing
// until the sheet is dismissed, however that happens (a button, a click outside, dismiss from code).
class WQActionSheet : public ui::ActionSheetDelegate, public std::enable_shared_from_this<WQActionSheet>
{
public:
    using Block = std::function<void()>;

    static std::shared_ptr<WQActionSheet> make(const QString &title);
    explicit WQActionSheet(const QString &title);

    std::shared_ptr<ui::ActionSheet> sheet() const { return m_sheet; }
    const QList<Block> &blocks() const { return m_blocks; }

    void addButtonWithTitle(const QString &title, Block block);
    // Adds the button, then makes it the cancel button.
    void setCancelButtonWithTitle(const QString &title, Block block);
    void showInView(QWidget *view);
    // Always animated.
    void showFromBarButtonItem(const ui::BarButtonItem &item);

    void clickedButton(ui::ActionSheet &sheet, int index) override;
    void didDismiss(ui::ActionSheet &sheet, int index) override;

private:
    void keepWhileShown();

    std::shared_ptr<ui::ActionSheet> m_sheet;
    QList<Block> m_blocks;
    // Set while the sheet shows.
    std::shared_ptr<WQActionSheet> m_self;
};
