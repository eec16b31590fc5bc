#pragma once

#include "Platform/UI/views/PdfPageView.h"

// One page of the introduction's PDF document, drawn centred on white at the largest size that fits the view.
class KRUSinglePagePDFView : public ui::PdfPageView
{
public:
    explicit KRUSinglePagePDFView(QWidget *parent = nullptr);

    // 1-based.
    int pagenumber() const { return page() + 1; }
    void setPagenumber(int pagenumber) { setPage(pagenumber - 1); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
