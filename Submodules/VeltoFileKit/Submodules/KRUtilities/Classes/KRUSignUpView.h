#pragma once

#include <QWidget>

class QLabel;
namespace ui {
class Button;
class Label;
class TextField;
} // namespace ui

extern const QString kKRUTipsBackgroundImageName; // "TipsBackground.jpg"

// The tips sign-up's content: the background picture (kept at its size, anchored at the top centre) under a blue
// veil, the invitation, the e-mail field and the sign-up button.
class KRUSignUpView : public QWidget
{
    Q_OBJECT

public:
    explicit KRUSignUpView(QWidget *parent = nullptr);

    ui::TextField *emailTextField() const { return m_emailTextField; }
    ui::Button *signUpButton() const { return m_signUpButton; }
    ui::Label *signUpMessage() const { return m_signUpMessage; }
    QWidget *colorOverlay() const { return m_colorOverlay; }
    QLabel *backgroundImageView() const { return m_backgroundImageView; }

    // The placeholder asking for a new try, in the field's plain colours.
    void showRetryPlaceholder(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutParts();

    ui::TextField *m_emailTextField;
    ui::Button *m_signUpButton;
    ui::Label *m_signUpMessage;
    QWidget *m_colorOverlay;
    QLabel *m_backgroundImageView;
};
