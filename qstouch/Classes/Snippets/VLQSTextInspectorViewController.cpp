/*
 * Shows the font and size of a text view's formatting and changes these and the text colour from
 * table rows. The font and size handlers start from the view's present font, change one trait and
 * write the whole font back; the colour is written alone. A held stepper writes unfinished steps
 * and ends with a finished write that carries the undo information saved at touch down. In the
 * other direction the inspector registers as the view's undoFormatDelegate, and a reported format
 * change refreshes the rows. m_editingView may be null, so it is tested before use.
 */
#include "qstouch/Classes/Snippets/VLQSTextInspectorViewController.h"

#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Color.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/Font.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/Stepper.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRColorPickerViewController.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUButtonTableRow.h"

#include <QLabel>

std::shared_ptr<ui::NavigationController> VLQSTextInspectorViewController::textInspectorFor(
    VLQSInspectableTextView *view)
{
    auto inspector = std::make_shared<VLQSTextInspectorViewController>(view);
    // view() loads the table and its rows, so it has to come before tableHeight(). A table 300
    // high in a view of 480 asks for 320 by 300; one of 600 is cut to 480.
    const int viewHeight = inspector->view()->height();
    auto navigation = std::make_shared<ui::NavigationController>(inspector);
    navigation->setPreferredContentSize(QSize(320, int(std::min<double>(inspector->tableHeight(), viewHeight))));
    return navigation;
}

VLQSTextInspectorViewController::VLQSTextInspectorViewController(VLQSInspectableTextView *view)
    : KRUStaticTableViewController(ui::TableView::Style::Grouped)
    , m_editingView(view)
{
    setTitle(VLQSLocalizedString(QStringLiteral("Format")));
}

VLQSTextInspectorViewController::~VLQSTextInspectorViewController()
{
    // Cleared only while it still names this inspector, so one that registered later for the same
    // view stays in place.
    if (m_editingView && m_editingView->undoFormatDelegate().get() == this)
        m_editingView->setUndoFormatDelegate({});
}

platform::Font VLQSTextInspectorViewController::defaultedFontFrom(const QVariantMap &attributes)
{
    // A missing attribute falls back to the app delegate's body font, then to a default
    // platform::Font; passing an empty map therefore asks for the default.
    const QVariant value = attributes.value(platform::AttributeName::Font);
    if (value.isValid())
        return value.value<platform::Font>();
    if (const auto appDelegate = qsiphoneAppDelegate::shared(); appDelegate && appDelegate->defaultBodyFont())
        return appDelegate->defaultBodyFont()->toPlatformFont();
    return platform::Font {};
}

std::optional<ui::Color> VLQSTextInspectorViewController::defaultedColorFrom(const QVariantMap &attributes)
{
    // Tested first: a selection of several colours gives none, while one without a colour
    // attribute gives black.
    if (attributes.value(VLQSInspectableTextView::VLQSMixedAttribNameArray)
            .toStringList()
            .contains(platform::AttributeName::ForegroundColor))
        return std::nullopt;
    const QVariant value = attributes.value(platform::AttributeName::ForegroundColor);
    if (value.isValid())
        return ui::Color(value.value<platform::Color>());
    return ui::Color(QColor(Qt::black));
}

void VLQSTextInspectorViewController::viewDidLoad()
{
    KRUStaticTableViewController::viewDidLoad();
    // The row blocks hold a guarded pointer: a strong one would keep the inspector alive through
    // its own rows, and a bare one could dangle.
    const QPointer<VLQSTextInspectorViewController> guard(this);
    m_colorRow = addRowWithTitle(VLQSLocalizedString(QStringLiteral("Text Color")), [guard] {
        if (!guard || !guard->m_editingView)
            return;
        auto picker = std::make_shared<KRColorPickerViewController>(1);
        picker->setTitle(VLQSLocalizedString(QStringLiteral("Text Color")));
        if (const auto color = defaultedColorFrom(guard->m_editingView->editableFormatAttributes()))
            picker->setCurrentColor(*color);
        picker->setCompletionBlock([guard](const ui::Color &color, unsigned) {
            if (guard)
                guard->colorSelectionControllerDidSelectColor(color);
        });
        if (guard->navigationController())
            guard->navigationController()->push(picker, true);
    });

    auto sizeRow = addRowWithTitle(VLQSLocalizedString(QStringLiteral("Size")), KRUTableRow::Block());
    sizeRow->setTag(QStringLiteral("Size"));
    sizeRow->setHeight(84);
    m_textSizeStepper = new ui::Stepper;
    m_textSizeStepper->setMinimumValue(6);
    m_textSizeStepper->setMaximumValue(96);
    m_textSizeStepper->setValue(12);
    m_textSizeStepper->setStepValue(1);
    m_textSizeStepper->setAccessibleName(VLQSLocalizedString(QStringLiteral("Font size")));
    // Taken before the first step changes anything, so it describes the text as it was when the
    // press began.
    m_textSizeStepper->addTarget(ui::Control::Event::TouchDown, [guard](QObject *) {
        if (guard && guard->m_editingView)
            guard->m_savedUndoInfo = guard->m_editingView->createUndoInfoForExtendedChange();
    });
    m_textSizeStepper->addTarget(ui::Control::Event::ValueChanged, [guard](QObject *) {
        if (guard)
            guard->textSizeDidChange(false);
    });
    // Both release events count, so lifting the finger off the control still ends the change.
    // Stepping from 12 to 15 may write 13, 14 and 15 as unfinished; the release writes 15 again as
    // finished, with the undo information taken at 12, which is then dropped so that the next
    // press starts with its own.
    m_textSizeStepper->addTarget(
        ui::Control::Events(ui::Control::Event::TouchUpInside) | ui::Control::Event::TouchUpOutside,
        [guard](QObject *) {
            if (!guard)
                return;
            guard->textSizeDidChange(true);
            guard->m_savedUndoInfo.reset();
        });

    m_fontRow = addRowWithTitle(VLQSLocalizedString(QStringLiteral("Font")), ui::TableViewCell::Style::Value1, [guard] {
        if (guard && guard->navigationController())
            guard->navigationController()->push(guard->makeFontList(), true);
    });
    m_fontRow->setTag(QStringLiteral("Font"));

    m_makePlainRow = addButtonRowWithTitle(VLQSLocalizedString(QStringLiteral("Convert to plain text")), [guard] {
        if (guard && guard->m_editingView)
            guard->m_editingView->removeAllFormatting(guard);
    });
    m_makePlainRow->setTag(QStringLiteral("MakePlain"));
    tableView()->reloadData();
    // The stepper can go into the row only if its cell exists, hence after the reload. It spans
    // 199 to 312 across and 7 to 61 down, inside the popover's 320 and the row's 84. In Qt
    // setParent hides a widget, so show() is needed.
    if (ui::TableViewCell *cell = sizeRow->cell()) {
        m_textSizeStepper->setParent(cell->contentView());
        m_textSizeStepper->setGeometry(199, 7, 113, 54);
        m_textSizeStepper->show();
    }
}

void VLQSTextInspectorViewController::viewWillAppear(bool animated)
{
    // Done on each appearance and not in the constructor, where shared_from_this has no owner yet.
    // Coming back from the font list or the colour picker also passes here, so updateValues shows
    // what was chosen there.
    if (m_editingView)
        m_editingView->setUndoFormatDelegate(
            std::static_pointer_cast<VLQSTextInspectorViewController>(shared_from_this()));
    KRUStaticTableViewController::viewWillAppear(animated);
    updateValues();
}

QString VLQSTextInspectorViewController::fontName() const
{
    // Reads the label as displayed, so the result can be the localized "(Mixed)"; it is empty
    // while the row has no cell.
    return m_fontRow && m_fontRow->cell() ? m_fontRow->cell()->detailTextLabel()->text() : QString();
}

bool VLQSTextInspectorViewController::isMakePlainEnabled() const
{
    return m_makePlainRow && m_makePlainRow->rowButton() && m_makePlainRow->rowButton()->isEnabled();
}

void VLQSTextInspectorViewController::updateValues()
{
    if (!m_editingView || !isViewLoaded())
        return;
    const QVariantMap attributes = m_editingView->editableFormatAttributes();
    const bool mixedFont = attributes.value(VLQSInspectableTextView::VLQSMixedAttribNameArray)
                               .toStringList()
                               .contains(platform::AttributeName::Font);
    // With several fonts selected the empty map yields the default font, so the stepper shows the
    // default size while the label says mixed.
    const platform::Font font = defaultedFontFrom(mixedFont ? QVariantMap() : attributes);
    if (m_fontRow && m_fontRow->cell()) {
        const QString name = ui::Font::fromPlatformFont(font).displayName();
        m_fontRow->cell()->detailTextLabel()->setText(mixedFont
                ? VLQSLocalizedString(QStringLiteral("(Mixed)"))
                : (name.isEmpty() ? QStringLiteral("Helvetica") : name));
    }
    if (m_textSizeStepper)
        m_textSizeStepper->setValue(font.pointSize);
    enableMakePlainButton();
}

void VLQSTextInspectorViewController::enableMakePlainButton()
{
    if (m_makePlainRow && m_makePlainRow->rowButton() && m_editingView)
        m_makePlainRow->rowButton()->setEnabled(m_editingView->looksFormattedComparedToDefaults());
}

void VLQSTextInspectorViewController::colorSelectionControllerDidSelectColor(const ui::Color &color)
{
    if (!m_editingView)
        return;
    m_editingView->changeFormatAttributesTo(
        {{platform::AttributeName::ForegroundColor, QVariant::fromValue(color.toPlatform())}}, true);
    enableMakePlainButton();
}

std::shared_ptr<KRUStaticTableViewController> VLQSTextInspectorViewController::makeFontList()
{
    // The installed families; a choice applies at once and the list stays, as the colour picker does.
    auto list = std::make_shared<KRUStaticTableViewController>(ui::TableView::Style::Plain);
    list->setTitle(VLQSLocalizedString(QStringLiteral("Font")));
    list->setPreferredContentSize(preferredContentSize());
    const QPointer<VLQSTextInspectorViewController> guard(this);
    for (const QString &family : ui::Font::familyNames()) {
        list->addRowWithTitle(family, [guard, family] {
            if (guard)
                guard->fontSelected(family);
        });
    }
    return list;
}

void VLQSTextInspectorViewController::fontSelected(const QString &family)
{
    if (!m_editingView)
        return;
    // Starting from the present font carries its size over: choosing another family for 14 point
    // text leaves it at 14.
    platform::Font font = defaultedFontFrom(m_editingView->editableFormatAttributes());
    ui::Font chosen = ui::Font::fromPlatformFont(font);
    QFont qfont = chosen.toQFont();
    qfont.setFamily(family);
    const platform::Font changed = ui::Font::fromQFont(qfont).toPlatformFont();
    m_editingView->changeFormatAttributesTo({{platform::AttributeName::Font, QVariant::fromValue(changed)}}, true);
    enableMakePlainButton();
}

void VLQSTextInspectorViewController::textSizeDidChange(bool isFinished)
{
    if (!m_editingView || !m_textSizeStepper)
        return;
    platform::Font font = defaultedFontFrom(m_editingView->editableFormatAttributes());
    font.pointSize = float(m_textSizeStepper->value());
    // Undo information goes with the finished write alone; unfinished steps pass none.
    m_editingView->changeFormatAttributesTo({{platform::AttributeName::Font, QVariant::fromValue(font)}}, isFinished,
        isFinished ? m_savedUndoInfo : std::nullopt);
    if (isFinished)
        enableMakePlainButton();
}

void VLQSTextInspectorViewController::textViewFormatDidChange(bool)
{
    const QPointer<VLQSTextInspectorViewController> guard(this);
    // Posted to the main queue, so the attributes are read in a later turn and not inside the text
    // view's own call. The inspector may be gone by then, hence the guard.
    platform::DispatchQueue::main().async([guard] {
        if (guard)
            guard->updateValues();
    });
}
