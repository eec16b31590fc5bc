/*
 * Shows a two-segment switch for the sort order of a document grid and keeps the choice in the
 * user defaults. The constructor restores the saved segment, and from then on each ValueChanged
 * event runs didUpdateSortOrder. That saves the new index before it posts the notification, so a
 * listener gets the same value from the defaults as from the notification's own data.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRDocumentsSortHeaderView.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/views/SegmentedControl.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include <QGridLayout>

const QString KRDefaultsDocumentsHeaderSortOrder = QStringLiteral("DocumentsListSortOrder");
const QString KRDocumentsHeaderSortOrderDidChangeNotification
    = QStringLiteral("KRDocumentsHeaderSortOrderDidChangeNotification");

KRDocumentsSortHeaderView::KRDocumentsSortHeaderView(const QRect &frame, QWidget *parent)
    : QWidget(parent)
    , m_segmentedControl(new ui::SegmentedControl(
          {KRULocalizedString(QStringLiteral("DocsSortDate")), KRULocalizedString(QStringLiteral("DocsSortName"))}))
{
    setGeometry(frame);
    // Segment 0 is the date and segment 1 the name. The bare index is what gets stored, so
    // swapping the titles would change the meaning of choices already saved.
    m_segmentedControl->setSelectedSegment(
        int(platform::UserDefaults::standardUserDefaults().integerForKey(KRDefaultsDocumentsHeaderSortOrder)));
    // Connected after the saved segment is set, so restoring it cannot be taken for a new choice
    // and announced.
    m_segmentedControl->addTarget(ui::Control::Event::ValueChanged, [this](QObject *) { didUpdateSortOrder(); });
    // Between 200 and 300 wide, centred, one point below the middle.
    m_segmentedControl->setMinimumWidth(200);
    m_segmentedControl->setMaximumWidth(300);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->addWidget(m_segmentedControl, 0, 0, Qt::AlignCenter);
}

void KRDocumentsSortHeaderView::setTintColorForSegmentedController(const ui::Color &color)
{
    m_segmentedControl->setProperty("tintColor", color.toQColor());
    m_segmentedControl->update();
}

void KRDocumentsSortHeaderView::didUpdateSortOrder()
{
    const int index = m_segmentedControl->selectedSegment();
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setInteger(index, KRDefaultsDocumentsHeaderSortOrder);
    defaults.synchronize();
    platform::NotificationCenter::defaultCenter().postNotification(
        KRDocumentsHeaderSortOrderDidChangeNotification, QVariant(), {{KRDefaultsDocumentsHeaderSortOrder, index}});
}
