#pragma once

#include "Platform/UI/ViewController.h"

#include <QString>

// The snippets of one group. Made with plain initialisation; the opener sets `uuidString` and, on tablets, calls
// setupGroupSnippets at once. Main thread.
class DXSnippetListViewController : public ui::ViewController
{
    Q_OBJECT

public:
    DXSnippetListViewController() = default;

    const QString &uuidString() const { return m_uuidString; }
    void setUuidString(const QString &uuidString) { m_uuidString = uuidString; }

    // Reads the group named by `uuidString`: its name becomes the title (empty for a missing group or while the
    // settings are not loaded).
    void setupGroupSnippets();

    void viewWillAppear(bool animated) override;

private:
    QString m_uuidString;
};
