#pragma once

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUSinglePagePDFView.h"

// One page of the introduction's PDF document, drawn centred on white at the largest size that fits the view.
class KRSinglePageView : public KRUSinglePagePDFView
{
public:
    explicit KRSinglePageView(QWidget *parent = nullptr);

    // The document to draw from; each page view holds its own for its life. False when it cannot be read.
    bool setDocRef(const QString &documentPath);
    QString pdfDoc() const { return m_documentPath; }

    // Taps are the introduction viewer's to handle.
    void tap() { }

private:
    QString m_documentPath;
};
