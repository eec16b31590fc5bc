#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/UI/views/PdfDocument.h"

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <memory>

namespace ui {

// One page of a PDF document, drawn to fill the view; callers fit the view to the page from its media box.
class PdfPageView : public QWidget
{
public:
    // Unreadable documents; a missing PDF module gives PdfDocument's error.
    inline static const QString ErrorDomain = QStringLiteral("ui.PdfPageView");

    explicit PdfPageView(QWidget *parent = nullptr);
    ~PdfPageView() override;

    // Loads the document and shows its first page; on failure the view shows nothing and the error says why.
    bool setDocument(const QString &path, platform::Error *error = nullptr);
    int pageCount() const;
    // In points, with the origin at the page's corner; empty for a page that does not exist.
    QRectF mediaBox(int page) const;
    // The page drawn at `size` pixels; null for a page that does not exist.
    QImage renderPage(int page, const QSize &size) const;

    int page() const { return m_page; }
    void setPage(int page);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Made at the first document: the PDF module loads then.
    std::unique_ptr<PdfDocument> m_document;
    int m_page = 0;
};

} // namespace ui
