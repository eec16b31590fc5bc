#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <memory>

class VLQSDelegateController;

// A screen to try expansion in web pages: a content-editable page whose web view has the SDK's delegate.
class VLQSHTMLEditorController : public ui::ViewController
{
public:
    VLQSHTMLEditorController();
    ~VLQSHTMLEditorController() override;

    const std::shared_ptr<VLQSDelegateController> &quillSpinner() const { return m_quillSpinner; }
    void setQuillSpinner(std::shared_ptr<VLQSDelegateController> controller) { m_quillSpinner = std::move(controller); }

    void loadView() override;
    void viewDidLoad() override;
    void done();

    // The built-in test page.
    static const QString gEditorHtml;

private:
    std::shared_ptr<VLQSDelegateController> m_quillSpinner;
};
