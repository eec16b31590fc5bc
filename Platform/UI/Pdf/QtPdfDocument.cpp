// The PDF module: ui::PdfDocument on Qt's PDF library, loaded by the program at its first document.

#include "Platform/Foundation/System/ModuleEntry.h"
#include "Platform/UI/views/PdfDocument.h"

#include <QPdfDocument>

namespace {

class QtPdfDocument final : public ui::PdfDocument
{
public:
    int load(const QString &path) override { return static_cast<int>(m_document.load(path)); }
    int pageCount() const override { return m_document.pageCount(); }
    QSizeF pagePointSize(int page) const override { return m_document.pagePointSize(page); }
    QImage render(int page, const QSize &size) const override { return m_document.render(page, size); }

private:
    // Rendering changes the library's caches, not the document.
    mutable QPdfDocument m_document;
};

} // namespace

QS_MODULE_ENTRY_POINT ui::PdfDocument *qsPdfDocumentCreate()
{
    return new QtPdfDocument;
}
