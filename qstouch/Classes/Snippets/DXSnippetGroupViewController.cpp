#include "qstouch/Classes/Snippets/DXSnippetGroupViewController.h"

// Placeholder: the group list's developer replaces this file.

DXSnippetGroupViewController::DXSnippetGroupViewController() = default;
DXSnippetGroupViewController::~DXSnippetGroupViewController() = default;

void DXSnippetGroupViewController::loadView()
{
    ui::ViewController::loadView();
}

void DXSnippetGroupViewController::viewDidLoad() { }

void DXSnippetGroupViewController::viewWillAppear(bool) { }

void DXSnippetGroupViewController::viewDidAppear(bool) { }

void DXSnippetGroupViewController::setEditing(bool editing, bool animated)
{
    ui::ViewController::setEditing(editing, animated);
}

int DXSnippetGroupViewController::numberOfRows(ui::TableView &, int)
{
    return 0;
}

ui::TableViewCell *DXSnippetGroupViewController::cellForRow(ui::TableView &, ui::IndexPath)
{
    return nullptr;
}

void DXSnippetGroupViewController::didSelectRow(ui::TableView &, ui::IndexPath) { }

void DXSnippetGroupViewController::accessoryButtonTapped(ui::TableView &, ui::IndexPath) { }
