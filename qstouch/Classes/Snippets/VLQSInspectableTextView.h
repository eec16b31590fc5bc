#pragma once

#include "qstouch/Classes/Shell/VLPopoverDismissalDelegate.h"
#include "qstouch/Classes/Snippets/VLQSFormatChangeAndRemovalWatcher.h"

#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/Text/Range.h"
#include "Platform/UI/TextView.h"

#include <QRect>
#include <QString>

#include <memory>

// The text view in which a snippet's content is edited. So far: the "Insert…" edit-menu command, which opens the
// macro insert menu anchored at the selection, and the insertion through which that menu puts a macro into the text.
// On phones the menu covers the screen, so the view gives up the keyboard while it shows and afterwards restores its
// selection. Main thread only.
class VLQSInspectableTextView : public ui::TextView, public VLPopoverDismissalDelegate
{
    Q_OBJECT

public:
    // The insert menu's item identifier with the popover manager.
    static const QString kInsertMenuIdentifier; // "instx_insert"
    // The edit-menu action of "Insert…".
    static const QString kInsertMacroAction; // "VLQSinsertMacro"

    explicit VLQSInspectableTextView(QWidget *parent = nullptr);
    ~VLQSInspectableTextView() override;

    std::shared_ptr<VLQSFormatChangeAndRemovalWatcher> formatDelegate() const { return m_formatDelegate.lock(); }
    void setFormatDelegate(std::weak_ptr<VLQSFormatChangeAndRemovalWatcher> delegate)
    {
        m_formatDelegate = std::move(delegate);
    }
    // Whether any part of the text differs from the format delegate's default style.
    bool looksFormattedComparedToDefaults() const;
    // Gives the whole text the default style, as one undo step, and tells the format delegate.
    void removeAllFormatting(QObject *sender);

    // The text in the range, clamped to the text.
    platform::AttributedString safeSubstringFromRange(const platform::Range &range) const;
    // A replacement: the text to put over a range, and the name of its undo step.
    struct ReplacementRecord
    {
        platform::Range selRange;
        platform::AttributedString textInRange;
        QString undoAction;
    };
    // One undo step; undoing puts the old text back and selects it.
    void replaceAttributedRangeViaDictionary(const ReplacementRecord &record);
    // Formatted text goes to the pasteboard as one item with its formatting; plain text as the plain view copies it.
    void copy() override;
    void cut() override;
    // Formatted representations first (RTF, RTFD, HTML), then images and plain text; the pasteboard stays as it was.
    void paste() override;

    // Off unless the owner turns it on.
    bool allowInsertMenu() const { return m_allowInsertMenu; }
    void setAllowInsertMenu(bool allow) { m_allowInsertMenu = allow; }
    // Set from giving up the keyboard for a menu on a phone until the owner has handled the end of editing.
    bool resigningToDisplayPopover() const { return m_resigningToDisplayPopover; }
    void setResigningToDisplayPopover(bool resigning) { m_resigningToDisplayPopover = resigning; }
    // The selection to restore after a menu on a phone; location NotFound when there is none.
    platform::Range postPopoverSelRange() const { return m_postPopoverSelRange; }

    // Replaces the selection with `text` and closes the top popover or sheet. `selectRangeWithin` is relative to the
    // inserted text; a NotFound location puts the caret after it. Phones select on a later main-queue turn, after
    // the menu has let the keyboard go.
    void insertArbitraryText(const QString &text, const platform::Range &selectRangeWithin);
    // The caret's rectangle for an empty selection, else the selected text's first rectangle; view coordinates.
    QRect selectedTextRect() const;
    // Opens the macro insert menu (the "Insert…" command).
    void VLQSinsertMacro(QObject *sender);
    // Puts back the selection saved for a menu, once.
    void restoreSelRangeAndAttribsAfterPopover();

    bool canPerformAction(const QString &name, QObject *sender) const override;

    void popoverWasDismissedByUser(const QString &identifier) override;
    void popoverWasDismissedViaCode(const QString &identifier) override;

protected:
    // Becoming first responder, by code or by a click, puts "Insert…" into the shared edit menu.
    void focusInEvent(QFocusEvent *event) override;

private:
    void addInsertMenuItem();
    QVariantMap plainStyle() const;
    bool isFormatted(const platform::AttributedString &text) const;
    // Copies the selection, or the whole text, with its formatting; false when the plain copy should run instead.
    bool copyFormatted();
    // Made once: the popover manager holds its dismissal delegates strongly, and this view belongs to its parent.
    std::shared_ptr<VLPopoverDismissalDelegate> dismissalForwarder();

    std::weak_ptr<VLQSFormatChangeAndRemovalWatcher> m_formatDelegate;
    bool m_allowInsertMenu = false;
    bool m_resigningToDisplayPopover = false;
    platform::Range m_postPopoverSelRange {platform::Range::NotFound, 0};
    std::shared_ptr<VLPopoverDismissalDelegate> m_dismissalForwarder;
};
