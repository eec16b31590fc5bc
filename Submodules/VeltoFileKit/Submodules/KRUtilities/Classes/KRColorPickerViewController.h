#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRButtonPickerViewController.h"

#include "Platform/UI/kernel/Color.h"

#include <QVariantList>

#include <functional>

class KRColorButton;
class KRColorButtonSelectionView;

// A grid of colour swatches, five to a row, from the library's rainbow palette followed by its black-and-white one.
// The current colour's button is marked with a ring; a tap hands the button's colour (none for the no-colour entry)
// and the picker's type to the completion block. The owner moves the mark (setCurrentColor) or closes the picker.
class KRColorPickerViewController : public KRButtonPickerViewController
{
    Q_OBJECT

public:
    // An invalid colour is none.
    using CompletionBlock = std::function<void(const ui::Color &color, unsigned type)>;

    // Type 0 shows each colour as an outline ring, any other type as a filled disc.
    explicit KRColorPickerViewController(unsigned type);

    unsigned type() const { return m_type; }
    void setType(unsigned type) { m_type = type; }

    // The palette: one entry per colour representation read, an invalid QVariant for one that could not be read.
    // Loaded on first use unless set before.
    QVariantList colorArray();
    void setColorArray(const QVariantList &colors);

    ui::Color currentColor() const { return m_currentColor; }
    // Moves the mark to the button of the colour at full alpha (the no-colour button for none).
    void setCurrentColor(const ui::Color &color);

    const CompletionBlock &completionBlock() const { return m_completionBlock; }
    void setCompletionBlock(CompletionBlock block) { m_completionBlock = std::move(block); }

    // The colour buttons, made on first use.
    QList<KRColorButton *> buttonsArray();
    QList<ui::Button *> buttons() override;

    // A new mark, for the caller to place.
    static KRColorButtonSelectionView *selectionBarView();

    // The palette property lists in the library's bundle.
    static const QString kRainbowPaletteName; // "RainbowPalette"
    static const QString kBlackAndWhitePaletteName; // "BlackAndWhitePalette"

private:
    void makeButtons();
    // Marks the first button whose colour is `color` (or unmarks it); none matches the no-colour button.
    void markFirstButton(const ui::Color &color, bool marked);

    unsigned m_type = 0;
    QVariantList m_colorArray;
    bool m_colorArrayLoaded = false;
    ui::Color m_currentColor;
    CompletionBlock m_completionBlock;
    QList<KRColorButton *> m_buttonsArray;
    bool m_buttonsMade = false;
};
