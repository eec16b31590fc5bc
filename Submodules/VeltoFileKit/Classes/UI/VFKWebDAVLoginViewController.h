#pragma once

#include "Submodules/VeltoFileKit/Classes/UI/VFKLoginFormViewController.h"

namespace platform {
class WebDavClient;
}

// Signs in to a WebDAV server: the typed values must list the typed folder before they are stored.
class VFKWebDAVLoginViewController : public VFKLoginFormViewController
{
    Q_OBJECT

public:
    VFKWebDAVLoginViewController();
    ~VFKWebDAVLoginViewController() override;

    // The typed address less one closing "/", with "https://" in front when it names no scheme: a password never
    // goes out in clear unless "http://" was typed.
    QString serverAddress() override;
    QString username() override { return cellStringForRow(1); }
    void login() override;
    // Shows the message for an answer's status, then puts the focus in the password field.
    void handleResponseCode(int status);

private:
    std::unique_ptr<platform::WebDavClient> m_request;
};
