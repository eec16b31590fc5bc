#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>

namespace ui {

// A PDF document, read by the PDF module (platform_ui_pdf), which the first document loads. Main thread.
class PdfDocument
{
public:
    inline static const QString ErrorDomain = QStringLiteral("ui.PdfDocument");
    // Code of the error when the PDF module cannot be loaded; other codes are the PDF library's own.
    static constexpr qint64 ModuleUnavailable = -1;

    // A document with nothing loaded; null, with `error` set, when the PDF module cannot be loaded.
    static std::unique_ptr<PdfDocument> create(platform::Error *error = nullptr);

    // Inline, so that the module needs nothing of the program that loads it.
    virtual ~PdfDocument() = default;

    // 0 once the file is loaded, else the PDF library's error code (nothing is loaded then).
    virtual int load(const QString &path) = 0;
    virtual int pageCount() const = 0;
    // In points; empty for a page that does not exist.
    virtual QSizeF pagePointSize(int page) const = 0;
    // The page drawn at `size` pixels, transparent where the page leaves it so.
    virtual QImage render(int page, const QSize &size) const = 0;
};

} // namespace ui

// The PDF module's entry point, looked up by this name: answers a new document, which the caller owns.
using QsPdfDocumentEntryPoint = ui::PdfDocument *(*)();
#define QS_PDF_ENTRY_POINT "qsPdfDocumentCreate"
