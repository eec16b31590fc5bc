#pragma once

#include "Platform/UI/presentation/AlertButtons.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace ui {

class AlertView;
class TextField;

// Answers by default as the platform does.
class AlertViewDelegate
{
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButton(AlertView &, int index) { Q_UNUSED(index); }
    virtual void willDismiss(AlertView &, int index) { Q_UNUSED(index); }
    virtual void didDismiss(AlertView &, int index) { Q_UNUSED(index); }
};

// The older alert shape: buttons by index (the cancel button first when given), shown as an AlertController over
// the key window's top screen. A click sends clickedButton, willDismiss and didDismiss, in that order, once the
// alert is gone (so that the delegate may present again); dismiss() sends willDismiss and didDismiss only.
class AlertView : public AlertButtons, public std::enable_shared_from_this<AlertView>
{
public:
    enum class Style { Default, PlainTextInput, SecureTextInput, LoginAndPassword };

    AlertView(const QString &title, const QString &message, std::weak_ptr<AlertViewDelegate> delegate,
        const QString &cancelButtonTitle = QString(), const QStringList &otherButtonTitles = {});
    static std::shared_ptr<AlertView> make(const QString &title, const QString &message,
        std::weak_ptr<AlertViewDelegate> delegate, const QString &cancelButtonTitle = QString(),
        const QStringList &otherButtonTitles = {});

    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    QString message() const { return m_message; }
    void setMessage(const QString &message) { m_message = message; }
    std::weak_ptr<AlertViewDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { m_delegate = std::move(delegate); }
    // -1 when every button is the cancel button (or there are none).
    int firstOtherButtonIndex() const;
    Style style() const { return m_style; }
    void setStyle(Style style) { m_style = style; }
    // The style is only kept: no caller of this older shape asks for input fields, so there are none.
    TextField *textField(int index) const
    {
        Q_UNUSED(index);
        return nullptr;
    }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    void show();
    void dismiss(int buttonIndex, bool animated);

protected:
    void buttonClicked(int index) override;

private:
    QString m_title;
    QString m_message;
    std::weak_ptr<AlertViewDelegate> m_delegate;
    Style m_style = Style::Default;
    int m_tag = 0;
};

} // namespace ui
