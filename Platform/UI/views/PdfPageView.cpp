/*
 * Loads a PDF through PdfDocument and paints one page at the view's current size. The document
 * object is made on the first setDocument and reused for later files. Page numbers are checked
 * when a page is measured or drawn, not when it is set, so a number out of range leaves the view
 * blank.
 */
#include "Platform/UI/views/PdfPageView.h"

#include <QPainter>

namespace ui {

PdfPageView::PdfPageView(QWidget *parent)
    : QWidget(parent)
{ }

PdfPageView::~PdfPageView() = default;

bool PdfPageView::setDocument(const QString &path, platform::Error *error)
{
    // Done before loading, so the view repaints whether or not the load succeeds.
    m_page = 0;
    update();
    if (!m_document)
        m_document = PdfDocument::create(error);
    // create has already filled in the error, so it is passed on as it stands.
    if (!m_document)
        return false;
    const int status = m_document->load(path);
    if (status == 0)
        return true;
    platform::Error::set(error,
        platform::Error(ErrorDomain, static_cast<qint64>(status), QStringLiteral("The PDF document could not be read."),
            {{platform::Error::FilePathKey, path}}));
    return false;
}

int PdfPageView::pageCount() const
{
    return m_document ? m_document->pageCount() : 0;
}

QRectF PdfPageView::mediaBox(int page) const
{
    // This also covers a missing document: pageCount is then 0, so every page is refused before
    // m_document is used.
    if (page < 0 || page >= pageCount())
        return QRectF();
    return QRectF(QPointF(0, 0), m_document->pagePointSize(page));
}

QImage PdfPageView::renderPage(int page, const QSize &size) const
{
    if (page < 0 || page >= pageCount() || size.isEmpty())
        return QImage();
    // Pages are paper: what the document leaves transparent shows white.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(QPoint(0, 0), m_document->render(page, size));
    return image;
}

void PdfPageView::setPage(int page)
{
    m_page = page;
    update();
}

void PdfPageView::paintEvent(QPaintEvent *)
{
    // Rendered anew at each paint, so the page follows a resize.
    const QImage image = renderPage(m_page, size());
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image);
}

} // namespace ui
