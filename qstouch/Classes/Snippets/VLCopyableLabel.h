#pragma once

#include "Platform/UI/kernel/Responder.h"
#include "Platform/UI/views/Label.h"

#include <QString>

// A label whose text can be copied: a click shows the edit menu with Copy, which puts the text on the general
// pasteboard as plain text, less a leading caption (ignoredPrefix). Main thread.
class VLCopyableLabel : public ui::Label, public ui::Responder
{
    Q_OBJECT

public:
    explicit VLCopyableLabel(const QString &text = {}, QWidget *parent = nullptr);

    const QString &ignoredPrefix() const { return m_ignoredPrefix; }
    void setIgnoredPrefix(const QString &prefix) { m_ignoredPrefix = prefix; }
    // The text without the prefix when it begins with it (exactly).
    QString stringToCopy() const;

    bool canPerformAction(const QString &name, QObject *sender) const override;
    bool canBecomeFirstResponder() const override { return true; }
    void copy(QObject *sender);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    QWidget *responderWidget() const override { return const_cast<VLCopyableLabel *>(this); }

private:
    QString m_ignoredPrefix;
};
