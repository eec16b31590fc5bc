/*
 * Keeps one section's rows, titles and views and adds up the height they need. The views are held
 * in QPointers, so one that was deleted elsewhere counts as missing.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTableSection.h"

#include "Platform/UI/kernel/ViewGeometry.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUTableRow.h"

namespace {

void replaceOwnedView(QPointer<QWidget> &slot, QWidget *view)
{
    // Setting the same view again must stop here, or it would be deleted and then stored.
    if (slot == view)
        return;
    delete slot.data();
    slot = view;
}

double viewHeight(const QWidget *view)
{
    return view ? ui::frame(*view).height() : 0;
}

} // namespace

KRUTableSection::KRUTableSection() = default;

KRUTableSection::~KRUTableSection()
{
    delete m_headerView.data();
    delete m_footerView.data();
}

void KRUTableSection::setHeaderView(QWidget *view)
{
    replaceOwnedView(m_headerView, view);
}

void KRUTableSection::setFooterView(QWidget *view)
{
    replaceOwnedView(m_footerView, view);
}

std::shared_ptr<KRUTableRow> KRUTableSection::rowAtIndex(qsizetype index) const
{
    if (index < 0 || index >= m_rows.size())
        return nullptr;
    return m_rows.at(index);
}

double KRUTableSection::sectionHeight() const
{
    double height = 0;
    // A view replaces the title's height and is not added to it. A title over three 44-point rows
    // gives 44 + 132 = 176.
    if (m_headerView)
        height += viewHeight(m_headerView);
    else if (!m_title.isNull())
        height += 44;
    if (m_footerView)
        height += viewHeight(m_footerView);
    else if (!m_footerTitle.isNull())
        height += 44;
    for (const std::shared_ptr<KRUTableRow> &row : m_rows)
        height += row->height();
    return height;
}
