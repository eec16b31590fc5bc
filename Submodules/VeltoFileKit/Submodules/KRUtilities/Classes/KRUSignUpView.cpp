/*
 * Builds the sign-up form's widgets, styles them with palettes and style sheets, and places them
 * by hand. The constructor sets everything but geometry; each resize then stacks message, field
 * and button downwards, every position derived from the one above. The retry prompt changes only
 * the field's placeholder and its colour.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSignUpView.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/Label.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUColors.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include <QApplication>
#include <QLabel>

const QString kKRUTipsBackgroundImageName = QStringLiteral("TipsBackground.jpg");

namespace {

constexpr int kMessageTop = 100;
constexpr int kStandardMargin = 20;
constexpr int kSpacing = 20;
constexpr int kControlHeight = 44;

// Alpha is written on the 0 to 255 scale, like the colour channels, which Qt style sheets accept;
// opaque white becomes "rgba(255, 255, 255, 255)".
QString rgba(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace

KRUSignUpView::KRUSignUpView(QWidget *parent)
    : QWidget(parent)
    , m_emailTextField(new ui::TextField(this))
    , m_signUpButton(new ui::Button(KRULocalizedString(QStringLiteral("AppTipsAction")), this))
    , m_signUpMessage(new ui::Label({}, this))
    , m_colorOverlay(new QWidget(this))
    , m_backgroundImageView(new QLabel(this))
{
    const QString name = platform::Bundle::main().displayName();
    const QColor blue = kru_blue();

    m_backgroundImageView->setPixmap(KRUImageNamed(kKRUTipsBackgroundImageName).toPixmap());
    m_backgroundImageView->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    // Makes a plain QWidget paint the background its style sheet sets; without it the veil could
    // stay invisible.
    m_colorOverlay->setAttribute(Qt::WA_StyledBackground);
    m_colorOverlay->setStyleSheet(QStringLiteral("background: %1;").arg(rgba(kru_blueWithNinetyPercentOpacity())));

    m_signUpMessage->setText(KRULocalizedString(QStringLiteral("AppTipsInfo")).arg(name));
    m_signUpMessage->setTextColor(Qt::white);
    m_signUpMessage->setNumberOfLines(0);
    m_signUpMessage->setTextAlignment(Qt::AlignCenter);

    m_emailTextField->setPlaceholder(KRULocalizedString(QStringLiteral("AppTipsEmailPlaceholderText")));
    QPalette palette = m_emailTextField->palette();
    // The placeholder colour goes through the palette, as the style sheet below sets only the
    // colour of typed text.
    palette.setColor(QPalette::PlaceholderText, blue);
    m_emailTextField->setPalette(palette);
    // Left-aligned: a centred field hides its placeholder while it has the keyboard, and the retry asks there.
    m_emailTextField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_emailTextField->setTextMargins(10, 0, 10, 0);
    m_emailTextField->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // The opacity is cut to a whole number: 0.9 * 255 is 229.5 and gives alpha 229.
    m_emailTextField->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-radius: 2px; background: %1; "
                                                   "color: %2; }")
                                        .arg(rgba(QColor(255, 255, 255, int(0.9 * 255))), blue.name()));

    m_signUpButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 2px; background: %1; color: white; }"
                       "QToolButton:pressed { color: %2; }")
            .arg(rgba(QColor(255, 255, 255, int(0.6 * 255))), blue.name()));

    // Back to front: picture, veil, then the controls.
    m_colorOverlay->raise();
    // New children stack above earlier ones, so the picture, created last, would otherwise cover
    // the controls. It is not raised itself and so ends up lowest.
    m_signUpMessage->raise();
    m_emailTextField->raise();
    m_signUpButton->raise();
}

void KRUSignUpView::showRetryPlaceholder(const QString &text)
{
    QPalette palette = m_emailTextField->palette();
    // Takes the application's default for this kind of widget, replacing the blue set in the
    // constructor. Text already typed is left in the field.
    palette.setColor(
        QPalette::PlaceholderText, QApplication::palette(m_emailTextField).color(QPalette::PlaceholderText));
    m_emailTextField->setPalette(palette);
    m_emailTextField->setPlaceholder(text);
}

void KRUSignUpView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Layout runs only from here, so a message text changed later is not measured until the next
    // resize.
    layoutParts();
}

void KRUSignUpView::layoutParts()
{
    const QRect bounds = rect();
    m_backgroundImageView->setGeometry(bounds);
    m_colorOverlay->setGeometry(bounds);
    // A view narrower than the two margins, 40 together, gets width 0 rather than a negative one.
    const int width = std::max(0, bounds.width() - 2 * kStandardMargin);
    const int messageHeight = m_signUpMessage->heightForWidth(width);
    // QWidget's heightForWidth answers -1 when height does not depend on width; that counts as no
    // height here.
    const QRect message(kStandardMargin, kMessageTop, width, std::max(messageHeight, 0));
    m_signUpMessage->setGeometry(message);
    // QRect::bottom() is the last row inside, hence the added 1. A message 60 high covers rows 100
    // to 159, so the field starts at 180 and ends at 223, and the button starts at 244.
    const QRect field(message.left(), message.bottom() + 1 + kSpacing, width, kControlHeight);
    m_emailTextField->setGeometry(field);
    m_signUpButton->setGeometry(field.left(), field.bottom() + 1 + kSpacing, width, kControlHeight);
}
