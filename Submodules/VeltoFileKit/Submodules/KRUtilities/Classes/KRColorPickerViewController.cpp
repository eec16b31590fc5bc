/*
 * Turns two palette lists into swatch buttons and keeps a mark on the button of the current
 * colour. The first call of buttons() or buttonsArray() loads the palette, makes the buttons and
 * hands them to the base class to own; the base class's size and layout code goes through
 * buttons(). The current colour may be set before or after that: makeButtons marks it in the first
 * case, and setCurrentColor moves the mark in the second.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRColorPickerViewController.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRColorButton.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRColorButtonSelectionView.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUIImageExtensions.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/Text/ColorRepresentation.h"
#include "Platform/UI/kernel/ViewGeometry.h"

#include <QFile>
#include <QPointer>

#include <algorithm>

const QString KRColorPickerViewController::kRainbowPaletteName = QStringLiteral("RainbowPalette");
const QString KRColorPickerViewController::kBlackAndWhitePaletteName = QStringLiteral("BlackAndWhitePalette");

namespace {

// Also the side of the mark, so a button whose swatch is no larger than this is exactly covered by
// it.
constexpr int kMinimumButtonSide = 44;

// Equal colours, whatever way each was specified; two nones are equal too.
bool sameColor(const ui::Color &a, const ui::Color &b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    return a.toQColor().toRgb().rgba64() == b.toQColor().toRgb().rgba64();
}

ui::Color opaqueOrNone(const ui::Color &color)
{
    // The palette is matched without regard to the current colour's alpha: a half-clear red is
    // looked up as full red. None has to stay none, as it stands for the no-colour entry.
    return color.isValid() ? color.withAlpha(1.0) : ui::Color();
}

// What a tap on the button gives: none for the fully clear entry (and for an unreadable one).
ui::Color chosenColor(const ui::Color &color)
{
    return sameColor(color, ui::Color::clear()) ? ui::Color() : color;
}

ui::Color colorFrom(const QVariant &representation)
{
    const auto color = platform::ColorRepresentation::colorFromRepresentation(representation);
    return color ? ui::Color(*color) : ui::Color();
}

// The palette's entries, or none when the list is missing or is not an array.
std::optional<QVariantList> readPalette(const QString &name)
{
    const QString path = QStringLiteral(":/KRUtilitiesResources.bundle/%1.plist").arg(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        KRLog(QStringLiteral("No palette %1").arg(path));
        return std::nullopt;
    }
    platform::Error error;
    const QVariant list = platform::PropertyList::read(file.readAll(), &error);
    // The type is checked because toList would turn, say, a number into an empty list, and a wrong
    // file would then look like an empty palette.
    if (list.metaType() != QMetaType::fromType<QVariantList>()) {
        KRLog(QStringLiteral("Palette %1 is not a list: %2").arg(path, error.description()));
        return std::nullopt;
    }
    return list.toList();
}

} // namespace

KRColorPickerViewController::KRColorPickerViewController(unsigned type)
    : m_type(type)
{
    setColumnCount(5);
}

QVariantList KRColorPickerViewController::colorArray()
{
    if (m_colorArrayLoaded)
        return m_colorArray;
    // Set before reading, so a missing palette is tried and logged once; later calls return the
    // empty list.
    m_colorArrayLoaded = true;
    // Without the rainbow palette there is none.
    const std::optional<QVariantList> rainbow = readPalette(kRainbowPaletteName);
    if (!rainbow)
        return m_colorArray;
    QVariantList entries = *rainbow;
    // The second palette is optional: without it the rainbow entries are used alone.
    if (const std::optional<QVariantList> blackAndWhite = readPalette(kBlackAndWhitePaletteName))
        entries += *blackAndWhite;
    for (const QVariant &entry : std::as_const(entries)) {
        const auto color = platform::ColorRepresentation::colorFromRepresentation(entry);
        // An unreadable entry keeps its place as an invalid QVariant, so the entries after it do
        // not move up in the grid.
        m_colorArray.append(color ? QVariant::fromValue(*color) : QVariant());
    }
    return m_colorArray;
}

void KRColorPickerViewController::setColorArray(const QVariantList &colors)
{
    // Takes effect on screen only before the buttons are made, as makeButtons runs once and does
    // not look at the palette again.
    m_colorArray = colors;
    m_colorArrayLoaded = true;
}

QList<KRColorButton *> KRColorPickerViewController::buttonsArray()
{
    if (!m_buttonsMade)
        makeButtons();
    return m_buttonsArray;
}

QList<ui::Button *> KRColorPickerViewController::buttons()
{
    // A list of KRColorButton pointers does not convert to a list of base pointers, so it is
    // copied one by one.
    QList<ui::Button *> buttons;
    for (KRColorButton *button : buttonsArray())
        buttons.append(button);
    return buttons;
}

KRColorButtonSelectionView *KRColorPickerViewController::selectionBarView()
{
    return new KRColorButtonSelectionView(QRect(0, 0, kMinimumButtonSide, kMinimumButtonSide));
}

void KRColorPickerViewController::makeButtons()
{
    // Set before anything else because buttons(), called at the end of this method, comes back
    // through buttonsArray(), which would otherwise start making the buttons again without end.
    m_buttonsMade = true;
    // The tap block is held by the button, not by the picker, so it checks that the picker still
    // exists.
    const QPointer<KRColorPickerViewController> picker(this);
    for (const QVariant &entry : colorArray()) {
        const ui::Color color = colorFrom(entry);
        const ui::Image swatch = colorSwatchForColor(color, m_type == 0);
        const ui::Color chosen = chosenColor(color);
        auto *button = new KRColorButton([picker, chosen] {
            if (!picker)
                return;
            // The copy keeps the block alive while it runs, even if it replaces itself or closes
            // the picker. The type is read at the tap, so a later setType changes what is passed
            // but not the swatches already drawn.
            if (const CompletionBlock block = picker->m_completionBlock)
                block(chosen, picker->m_type);
        });
        // The button keeps the palette's own colour, clear included; markFirstButton passes it
        // through chosenColor when comparing.
        button->setColor(color);
        button->setSwatch(swatch);
        const QSizeF swatchSize = swatch.toQImage().deviceIndependentSize();
        // A swatch 30 points wide still gets a 44 point button, while one 50 wide gets 50. The
        // size is taken in points, not pixels, so high-density images do not double it.
        ui::setFrame(*button,
            QRect(0, 0, std::max(int(swatchSize.width()), kMinimumButtonSide),
                std::max(int(swatchSize.height()), kMinimumButtonSide)));
        // Two nones count as a match; otherwise the current colour is compared at full alpha.
        const bool bothNone = !chosen.isValid() && !m_currentColor.isValid();
        if (bothNone
            || (chosen.isValid() && m_currentColor.isValid() && sameColor(chosen, opaqueOrNone(m_currentColor))))
            button->insertLowestSubview(selectionBarView());
        m_buttonsArray.append(button);
    }
    adoptButtons(buttons());
}

void KRColorPickerViewController::setCurrentColor(const ui::Color &color)
{
    // Alpha counts here: going from red to half-clear red passes this check, and the mark is taken
    // off and put back on the same button.
    if (sameColor(color, m_currentColor))
        return;
    // The old mark has to come off while m_currentColor still holds the old colour, as that is how
    // its button is found.
    markFirstButton(opaqueOrNone(m_currentColor), false);
    m_currentColor = color;
    markFirstButton(opaqueOrNone(m_currentColor), true);
}

void KRColorPickerViewController::markFirstButton(const ui::Color &color, bool marked)
{
    // Before the buttons are made there is nothing to mark; making them marks the current colour.
    for (KRColorButton *button : std::as_const(m_buttonsArray)) {
        if (!sameColor(chosenColor(button->color()), color))
            continue;
        if (marked)
            button->insertLowestSubview(selectionBarView());
        else
            delete ui::viewWithTag(*button, KRColorButtonSelectionView::kTag);
        // Stops at the first match, so a colour that occurs twice in the palette is marked at its
        // first button only.
        return;
    }
}
