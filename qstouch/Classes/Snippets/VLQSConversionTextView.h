#pragma once

#include "Platform/UI/text/TextView.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A text view that gives its formatted contents as HTML. The HTML comes from the text itself, never through the
// clipboard, so converting leaves the desktop's clipboard untouched. Main thread.
class VLQSConversionTextView : public ui::TextView
{
    Q_OBJECT

public:
    explicit VLQSConversionTextView(QWidget *parent = nullptr);

    // The HTML of the whole contents, UTF-8; none when there is no text or the conversion gave nothing.
    std::optional<QByteArray> HTMLDataFromPasteboard() const;
    // That HTML, or the plain text escaped into "<span>…</span>" when there is none.
    QString HTMLFromPasteboard() const;
    std::optional<QByteArray> textAsHTMLData() const { return HTMLDataFromPasteboard(); }
    // Empty for an empty view.
    QString textAsHTML() const;
    // Selects the whole text and copies it, with its formatting, as Copy does.
    void copyAllText();
};
