#include "Platform/UI/views/PdfDocument.h"

#include "Platform/Foundation/System/ModuleLoader.h"

namespace ui {

std::unique_ptr<PdfDocument> PdfDocument::create(platform::Error *error)
{
    // Tried once: a module that is missing stays missing for the life of the process.
    static QString failure;
    static const QsPdfDocumentEntryPoint entry = [] {
        return reinterpret_cast<QsPdfDocumentEntryPoint>(
            platform::loadModuleEntryPoint(QStringLiteral("platform_ui_pdf"), QS_PDF_ENTRY_POINT, &failure));
    }();
    if (entry)
        return std::unique_ptr<PdfDocument>(entry());
    platform::Error::set(error,
        platform::Error(
            ErrorDomain, ModuleUnavailable, QStringLiteral("PDF documents cannot be read: %1").arg(failure)));
    return nullptr;
}

} // namespace ui
