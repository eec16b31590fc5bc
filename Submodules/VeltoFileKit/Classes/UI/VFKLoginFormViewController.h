#pragma once

#include "Platform/UI/itemviews/TableDataSource.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "Platform/UI/text/TextFieldDelegate.h"

#include <QPointer>

#include <memory>

class VFKService;
class WQEditableCell;

// The sign-in form the FTP and WebDAV screens share: address, user name and password in one grouped section.
// Return moves from field to field; in the password field it starts the sign-in. Main thread.
class VFKLoginFormViewController : public ui::ViewController, public ui::TableDataSource, public ui::TextFieldDelegate
{
    Q_OBJECT

public:
    struct Texts
    {
        QString titleKey, title;
        QString addressLabelKey;
        QString addressPlaceholderKey, addressPlaceholder;
        QString signingInKey, signingIn;
        // A form without the address row shows only the user name and the password.
        bool hasAddressRow = true;
    };

    explicit VFKLoginFormViewController(Texts texts);
    ~VFKLoginFormViewController() override;

    const std::shared_ptr<VFKService> &delegate() const { return m_delegate; }
    void setDelegate(std::shared_ptr<VFKService> delegate) { m_delegate = std::move(delegate); }
    ui::ProgressOverlay *progressHUD() const { return m_progressHUD; }
    ui::TableView *tableView();

    // The text of a field (0 address, 1 user name, 2 password), whichever row shows it.
    QString cellStringForRow(int row);
    virtual QString serverAddress() = 0;
    virtual QString username() = 0;
    QString password() { return cellStringForRow(2); }

    virtual void login() = 0;
    void cancel();
    void focusPasswordField();

    int numberOfRows(ui::TableView &table, int section) override;
    ui::TableViewCell *cellForRow(ui::TableView &table, ui::IndexPath path) override;
    bool shouldReturn(ui::TextField &field) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void showAuthOverlay(bool show);
    // Stores the password in the keychain, then the address and user name; a keychain failure keeps the form up
    // with its reason and writes nothing. True when the delegate was told.
    bool storeCredentials(const QString &keychainService, const QString &addressKey, const QString &usernameKey);
    static void showAlert(const QString &titleKey, const QString &title, const QString &message);

private:
    void configureCell(ui::TableViewCell &cell, int field);
    int firstField() const { return m_texts.hasAddressRow ? 0 : 1; }
    WQEditableCell *cellForField(int field);

    Texts m_texts;
    std::shared_ptr<VFKService> m_delegate;
    QPointer<ui::ProgressOverlay> m_progressHUD;
};
