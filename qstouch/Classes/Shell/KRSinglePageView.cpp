#include "qstouch/Classes/Shell/KRSinglePageView.h"

KRSinglePageView::KRSinglePageView(QWidget *parent)
    : KRUSinglePagePDFView(parent)
{ }

bool KRSinglePageView::setDocRef(const QString &documentPath)
{
    m_documentPath = documentPath;
    // The page survives the load, which goes back to the first page.
    const int pagenumber = this->pagenumber();
    const bool loaded = setDocument(documentPath);
    setPagenumber(pagenumber);
    return loaded;
}
