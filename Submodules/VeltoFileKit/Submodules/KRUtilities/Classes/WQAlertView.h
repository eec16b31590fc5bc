#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/UI/presentation/AlertView.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The user-info key of an error whose value titles the error alert: "WQAlertTitleKey".
extern const QString WQAlertTitleKey;

// An alert whose buttons run blocks, one per button in button order. The alert holds it weakly: the caller keeps
// it while the alert shows.
class WQAlertView : public ui::AlertViewDelegate, public std::enable_shared_from_this<WQAlertView>
{
public:
    using Block = std::function<void()>;

    // No buttons and no cancel button.
    static std::shared_ptr<WQAlertView> make(const QString &title, const QString &message);
    WQAlertView(const QString &title, const QString &message);

    std::shared_ptr<ui::AlertView> alertView() const { return m_alertView; }
    const QList<Block> &blocks() const { return m_blocks; }

    // Every button has a block, so that buttons and blocks keep the same indexes.
    void addButtonWithTitle(const QString &title, Block block);
    void show();
    void clickedButton(ui::AlertView &alertView, int index) override;

    // A plain alert of the error, shown now: titled by the error's WQAlertTitleKey, its description as message
    // (a server's unexpected status becomes the connection-failure text) and an OK button.
    static std::shared_ptr<ui::AlertView> showAlertWithError(const platform::Error &error);

private:
    std::shared_ptr<ui::AlertView> m_alertView;
    QList<Block> m_blocks;
};

// A plain alert with one cancel button, shown at once.
void UIAlertViewQuick(const QString &title, const QString &message, const QString &cancelButtonTitle);
