#pragma once

#include "Platform/UI/kernel/Color.h"

#include <QWidget>

namespace ui {
class SegmentedControl;
}

extern const QString KRDefaultsDocumentsHeaderSortOrder; // "DocumentsListSortOrder"
extern const QString KRDocumentsHeaderSortOrderDidChangeNotification;

// A document grid's header: "Date" or "Name", kept in the user defaults and announced when it changes.
class KRDocumentsSortHeaderView : public QWidget
{
    Q_OBJECT

public:
    explicit KRDocumentsSortHeaderView(const QRect &frame = {}, QWidget *parent = nullptr);

    static QString reuseIdentifier() { return QStringLiteral("KRDocumentsSortHeaderView"); }
    virtual QString restorationIdentifier() const { return QString::fromLatin1(metaObject()->className()); }
    ui::SegmentedControl *segmentedControl() const { return m_segmentedControl; }
    void setTintColorForSegmentedController(const ui::Color &color);
    void didUpdateSortOrder();

private:
    ui::SegmentedControl *m_segmentedControl;
};
