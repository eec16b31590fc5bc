/*
 * Places the banner over its host by hand: the constructor fills the layout and sizes the strip
 * once, then an event filter on the host repeats the sizing at each resize.
 */
#include "qstouch/Classes/Shell/VLQSAnnouncementBanner.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kMargin = 12;

} // namespace

VLQSAnnouncementBanner::VLQSAnnouncementBanner(const QString &text, QWidget *host)
    : QWidget(host)
    , m_label(new QLabel(text, this))
    , m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("VLQSAnnouncementBanner"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    setPalette(palette);
    // Plain text: the feed is outside input and must not bring markup or links of its own.
    m_label->setTextFormat(Qt::PlainText);
    // Word wrap also makes the layout's height depend on its width; without it heightForWidth
    // gives -1 and the strip stays 44 high however long the text.
    m_label->setWordWrap(true);
    m_label->setPalette(palette);
    m_close->setText(QStringLiteral("\u2715"));
    m_close->setAccessibleName(tr("Close"));
    m_close->setAutoRaise(true);
    m_close->setPalette(palette);
    m_close->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; }"));
    connect(m_close, &QToolButton::clicked, this, &VLQSAnnouncementBanner::dismiss);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin / 2, kMargin / 2, kMargin / 2);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_close, 0, Qt::AlignTop);

    // The host must not be null. Sizing comes after the layout is filled, since fitToHost measures
    // that layout.
    host->installEventFilter(this);
    fitToHost();
    show();
    raise();
}

QString VLQSAnnouncementBanner::text() const
{
    return m_label->text();
}

void VLQSAnnouncementBanner::dismiss()
{
    // Hiding takes effect at once, while deletion waits for the event loop, so the close button is
    // not destroyed during its own clicked signal.
    hide();
    deleteLater();
}

bool VLQSAnnouncementBanner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fitToHost();
    return QWidget::eventFilter(watched, event);
}

void VLQSAnnouncementBanner::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), kru_blue().toQColor());
}

void VLQSAnnouncementBanner::fitToHost()
{
    const int width = parentWidget()->width();
    // The layout's height includes 6 + 6 of vertical margins: content 20 high gives 32, raised to
    // 44, while content 60 high gives 72.
    setGeometry(0, 0, width, std::max(44, layout()->heightForWidth(width)));
}
