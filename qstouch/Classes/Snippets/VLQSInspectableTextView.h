#pragma once

#include "qstouch/Classes/Shell/VLPopoverDismissalDelegate.h"
#include "qstouch/Classes/Snippets/VLQSFormatChangeAndRemovalWatcher.h"

#include "Platform/Foundation/Text/AttributedString.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/Range.h"
#include "Platform/UI/text/TextView.h"

#include <QRect>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// The text view in which a snippet's content is edited. So far: the "Insert…" edit-menu command, which opens the
// macro insert menu anchored at the selection, and the insertion through which that menu puts a macro into the text.
// On phones the menu covers the screen, so the view gives up the keyboard while it shows and afterwards restores its
// selection. Main thread only.
namespace ui {
class NavigationController;
} // namespace ui

class VLQSPassThruTVDelegate;

class VLQSInspectableTextView : public ui::TextView, public VLPopoverDismissalDelegate
{
    Q_OBJECT

public:
    // The insert menu's item identifier with the popover manager.
    static const QString kInsertMenuIdentifier; // "instx_insert"
    // The edit-menu action of "Insert…".
    static const QString kInsertMacroAction; // "VLQSinsertMacro"
    // The edit-menu actions of "Format…" and "JavaScript" (titled "✓JavaScript" while the content is a script).
    static const QString kFormatTextAction; // "VLQSformatText"
    static const QString kJavaScriptAction; // "VLQSJavaScript"

    explicit VLQSInspectableTextView(QWidget *parent = nullptr);
    ~VLQSInspectableTextView() override;

    // Tablets: the delegate sits behind a pass-through that closes popovers when the user edits; delegate() answers
    // the pass-through there.
    void setDelegate(std::weak_ptr<ui::TextViewDelegate> delegate);
    // The delegate set last, behind the pass-through where there is one.
    std::shared_ptr<ui::TextViewDelegate> trueDelegate() const;
    const std::shared_ptr<VLQSPassThruTVDelegate> &passThruDelegate() const { return m_passThruDelegate; }
    // Set by the view's own text and attribute changes; the pass-through clears it instead of closing popovers.
    bool justMadeFormatChange() const { return m_justMadeFormatChange; }
    void setJustMadeFormatChange(bool made) { m_justMadeFormatChange = made; }
    // True while the view itself puts text back and selects it.
    bool changingSelection() const { return m_changingSelection; }
    void setChangingSelection(bool changing) { m_changingSelection = changing; }

    std::shared_ptr<VLQSFormatChangeAndRemovalWatcher> formatDelegate() const { return m_formatDelegate.lock(); }
    void setFormatDelegate(std::weak_ptr<VLQSFormatChangeAndRemovalWatcher> delegate)
    {
        m_formatDelegate = std::move(delegate);
    }
    // The format inspector while it shows: told of format changes too, so it can refresh.
    void setUndoFormatDelegate(std::weak_ptr<VLQSFormatChangeAndRemovalWatcher> delegate)
    {
        m_undoFormatDelegate = std::move(delegate);
    }
    std::shared_ptr<VLQSFormatChangeAndRemovalWatcher> undoFormatDelegate() const
    {
        return m_undoFormatDelegate.lock();
    }
    // Opens the format inspector at the selection (the "Format…" command).
    void VLQSformatText(QObject *sender);
    static const QString kFormatMenuIdentifier; // "instx_format"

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
    // The key under which editable attributes list the names whose values differ across the selection.
    static const QString VLQSMixedAttribNameArray; // "com.veltoworks.VLQSMixedAttribNameArray"
    // A whole text and the selection to set with it: what a format change's undo puts back.
    struct FormatUndoRecord
    {
        platform::AttributedString text;
        platform::Range selRange;
    };
    // The attributes of the selection (the typing attributes at a caret), the first run's value for each, with
    // the names whose values differ listed under VLQSMixedAttribNameArray.
    QVariantMap editableFormatAttributes() const;
    static void accumulateFormatAttributes(const QVariantMap &attributes, QVariantMap &accumulated);
    // Sets the attributes over the selection (the typing attributes at a caret). Only a final change is an undo
    // step ("Format Change"), back to `record` when given: a gesture's intermediate changes are not.
    void changeFormatAttributesTo(
        const QVariantMap &attributes, bool isFinal, const std::optional<FormatUndoRecord> &record = std::nullopt);
    FormatUndoRecord createUndoInfoForExtendedChange() const;
    // The undo handler of format changes; during undo or redo it runs again on a later turn, so an undone change
    // is a new undo step of its own and leaves no redo step.
    void setAttribTextViaInfo(const FormatUndoRecord &record);
    // After a text-size change: text in the old body font takes the new one; fonts the user chose stay. False when
    // no run had the old font.
    bool followBodyFontChange(const platform::Font &previous, const platform::Font &font);
    // Changes every font of the selection (or the typing font) by `delta` points, within 1 to 96.
    void adjustFontSizeOfSelection(double delta);
    void increaseSize() override { adjustFontSizeOfSelection(1); }
    void decreaseSize() override { adjustFontSizeOfSelection(-1); }
    void toggleBoldface() override;
    void toggleItalics() override;
    void toggleUnderline() override;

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
    // Shows one of the view's menus at the selection; on phones the keyboard goes while it shows.
    void presentMenu(const std::shared_ptr<ui::NavigationController> &menu, const QString &identifier);
    QVariantMap plainStyle() const;
    // Puts a whole text into the view and selects the range, without a delegate message per character.
    void putTextKeepingScroll(const platform::AttributedString &text, const platform::Range &selection);
    void formatChanged();
    // Registers putting the record back as an undo step, named when a name is given.
    void registerFormatUndo(const FormatUndoRecord &record, const QString &name = QString());
    bool isFormatted(const platform::AttributedString &text) const;
    // Copies the selection, or the whole text, with its formatting; false when the plain copy should run instead.
    bool copyFormatted();
    // Made once: the popover manager holds its dismissal delegates strongly, and this view belongs to its parent.
    std::shared_ptr<VLPopoverDismissalDelegate> dismissalForwarder();

    std::weak_ptr<VLQSFormatChangeAndRemovalWatcher> m_formatDelegate;
    std::weak_ptr<VLQSFormatChangeAndRemovalWatcher> m_undoFormatDelegate;
    bool m_allowInsertMenu = false;
    bool m_resigningToDisplayPopover = false;
    platform::Range m_postPopoverSelRange {platform::Range::NotFound, 0};
    std::shared_ptr<VLPopoverDismissalDelegate> m_dismissalForwarder;
    std::shared_ptr<VLQSPassThruTVDelegate> m_passThruDelegate;
    bool m_justMadeFormatChange = false;
    // The last answer of looksFormattedComparedToDefaults while it holds: true, for these defaults.
    mutable bool m_looksFormatted = false;
    mutable QVariantMap m_looksFormattedDefaults;
    bool m_changingSelection = false;
};
