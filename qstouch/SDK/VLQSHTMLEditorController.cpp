/*
 * Builds a screen around a web view that loads a fixed page from a string. loadView makes a
 * delegate controller only if none was set, so a caller with its own must set it before the view
 * loads. viewDidLoad then adds the Done button on tablets, which leads to done().
 */
#include "qstouch/SDK/VLQSHTMLEditorController.h"

#include "Platform/Foundation/System/DeviceIsPad.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/web/WebView.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include <QVBoxLayout>

// The buttons act on mousedown and cancel its default, so focus and selection stay in the text box
// and execCommand applies to the selected text.
const QString VLQSHTMLEditorController::gEditorHtml = QStringLiteral(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>HTML Testing</title>
<style>
body { font-family: sans-serif; margin: 8px; }
#toolbar button { min-width: 2.5em; }
#textBox { border: 1px solid #999; min-height: 12em; padding: 6px; margin-top: 6px; }
</style></head>
<body>
<div id="toolbar">
<button onmousedown="event.preventDefault(); document.execCommand('bold')"><b>B</b></button>
<button onmousedown="event.preventDefault(); document.execCommand('italic')"><i>I</i></button>
<button onmousedown="event.preventDefault(); document.execCommand('underline')"><u>U</u></button>
<button onmousedown="event.preventDefault(); document.execCommand('insertUnorderedList')">&bull;</button>
</div>
<div id="textBox" contenteditable="true"><p>Lorem ipsum</p></div>
</body></html>
)HTML");

VLQSHTMLEditorController::VLQSHTMLEditorController() = default;

VLQSHTMLEditorController::~VLQSHTMLEditorController() = default;

void VLQSHTMLEditorController::loadView()
{
    auto *view = new QWidget;
    auto *layout = new QVBoxLayout(view);
    const int inset = DeviceIsPad() ? 10 : 0;
    layout->setContentsMargins(inset, inset, inset, inset);
    // Without a web view the screen is an empty widget with a title, and no delegate controller is
    // made.
    if (ui::WebView *web = ui::WebView::create(view)) {
        layout->addWidget(web);
        if (!m_quillSpinner)
            m_quillSpinner = std::make_shared<VLQSDelegateController>();
        // Set before the page loads, so the delegate is in place from the start of loading.
        web->setDelegate(m_quillSpinner);
        web->loadHTMLString(gEditorHtml, QUrl());
    }
    setView(view);
    setTitle(QStringLiteral("HTML Testing"));
}

void VLQSHTMLEditorController::viewDidLoad()
{
    if (!DeviceIsPad())
        return;
    ui::BarButtonItem item(ui::BarButtonItem::SystemItem::Done);
    item.setStyle(ui::BarButtonItem::Style::Done);
    item.setOnTap([this](const ui::BarButtonItem &) { done(); });
    navigationItem().setRightBarButtonItem(item);
}

void VLQSHTMLEditorController::done()
{
    // Does nothing when the screen is not inside a navigation controller.
    if (ui::NavigationController *navigation = navigationController())
        navigation->dismiss(true);
}
