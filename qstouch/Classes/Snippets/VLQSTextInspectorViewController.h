#pragma once

#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include "Platform/Foundation/Text/Font.h"
#include "Platform/UI/kernel/Color.h"
#include "Platform/UI/views/Stepper.h"

#include <QPointer>
#include <QVariantMap>

#include <memory>
#include <optional>

class KRUButtonTableRow;

namespace ui {
class NavigationController;
} // namespace ui

// The format inspector of a formatted text view: the selection's text colour, size and font, and the removal of all
// formatting. Shown by the view's "Format…" command in a popover. Main thread.
class VLQSTextInspectorViewController : public KRUStaticTableViewController, public VLQSFormatChangeAndRemovalWatcher
{
    Q_OBJECT

public:
    // A navigation controller whose root is a new inspector of the view.
    static std::shared_ptr<ui::NavigationController> textInspectorFor(VLQSInspectableTextView *view);
    explicit VLQSTextInspectorViewController(VLQSInspectableTextView *view);
    ~VLQSTextInspectorViewController() override;

    // The font of the attributes, else the application's body font.
    static platform::Font defaultedFontFrom(const QVariantMap &attributes);
    // The foreground colour; none when mixed, black when there is none.
    static std::optional<ui::Color> defaultedColorFrom(const QVariantMap &attributes);

    ui::Stepper *textSizeStepper() const { return m_textSizeStepper; }
    QString fontName() const;
    bool isMakePlainEnabled() const;
    void updateValues();
    void enableMakePlainButton();
    void colorSelectionControllerDidSelectColor(const ui::Color &color);
    // The font list the "Font" row opens: every installed family.
    std::shared_ptr<KRUStaticTableViewController> makeFontList();
    void fontSelected(const QString &family);
    void textSizeDidChange(bool isFinished);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Refreshes after the view's format changes.
    void textViewFormatDidChange(bool changed) override;
    QVariantMap textViewDefaultTextStyle() const override { return {}; }
    bool isJavaScript() const override { return false; }
    void toggleJavaScript(QObject *) override { }
    void setPoppingBackFromInsert(bool) override { }

private:
    QPointer<VLQSInspectableTextView> m_editingView;
    QPointer<ui::Stepper> m_textSizeStepper;
    std::shared_ptr<KRUTableRow> m_colorRow;
    std::shared_ptr<KRUTableRow> m_fontRow;
    std::shared_ptr<KRUButtonTableRow> m_makePlainRow;
    std::optional<VLQSInspectableTextView::FormatUndoRecord> m_savedUndoInfo;
};
