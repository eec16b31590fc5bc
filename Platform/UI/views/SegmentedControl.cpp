/*
 * Keeps a row of checkable buttons in step with one selected index. m_buttons and the layout hold
 * the same buttons in the same order, and inserting or removing one shifts m_selected so that the
 * same segment stays selected. The checked marks are rewritten from m_selected by showSelection,
 * and only a click sends an action.
 */
#include "Platform/UI/views/SegmentedControl.h"

#include <QHBoxLayout>
#include <QToolButton>

#include <algorithm>

namespace ui {

SegmentedControl::SegmentedControl(const QStringList &titles, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    for (const QString &title : titles)
        insertSegment(title, numberOfSegments());
}

void SegmentedControl::insertSegment(const QString &title, int index, bool)
{
    index = std::clamp(index, 0, numberOfSegments());
    auto *button = new QToolButton(this);
    button->setText(title);
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The lambda holds the button and not its index, because later insertions and removals move
    // the index.
    connect(button, &QToolButton::clicked, this, [this, button] { clicked(button); });
    m_buttons.insert(index, button);
    m_layout->insertWidget(index, button);
    // With segment 1 selected, inserting at 0 or 1 makes it 2, and inserting at 2 leaves it alone.
    // With none selected, -1 is below any index and stays.
    if (m_selected >= index)
        ++m_selected;
    showSelection();
}

void SegmentedControl::removeSegment(int index, bool)
{
    if (index < 0 || index >= numberOfSegments())
        return;
    // Deleting a widget also takes it out of its layout, so the two orders stay equal.
    delete m_buttons.takeAt(index);
    if (m_selected == index)
        m_selected = kNoSegment;
    else if (m_selected > index)
        --m_selected;
    showSelection();
}

void SegmentedControl::removeAllSegments()
{
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_selected = kNoSegment;
}

QString SegmentedControl::titleForSegment(int index) const
{
    return index >= 0 && index < numberOfSegments() ? m_buttons[index]->text() : QString();
}

void SegmentedControl::setTitle(const QString &title, int index)
{
    if (index >= 0 && index < numberOfSegments())
        m_buttons[index]->setText(title);
}

void SegmentedControl::setSelectedSegment(int index)
{
    m_selected = index >= 0 && index < numberOfSegments() ? index : kNoSegment;
    showSelection();
}

bool SegmentedControl::isSegmentEnabled(int index) const
{
    return index >= 0 && index < numberOfSegments() && m_buttons[index]->isEnabled();
}

void SegmentedControl::setSegmentEnabled(int index, bool enabled)
{
    if (index >= 0 && index < numberOfSegments())
        m_buttons[index]->setEnabled(enabled);
}

QToolButton *SegmentedControl::segmentButton(int index) const
{
    return index >= 0 && index < numberOfSegments() ? m_buttons[index] : nullptr;
}

void SegmentedControl::clicked(QToolButton *button)
{
    const int index = int(m_buttons.indexOf(button));
    // A checkable button has already toggled itself by now, so a click on the selected segment has
    // unchecked it. showSelection checks it again, and valueChanged is still sent.
    m_selected = m_momentary ? kNoSegment : index;
    showSelection();
    sendActions(Event::ValueChanged);
}

void SegmentedControl::showSelection()
{
    for (int i = 0; i < numberOfSegments(); ++i)
        m_buttons[i]->setChecked(i == m_selected);
}

} // namespace ui
