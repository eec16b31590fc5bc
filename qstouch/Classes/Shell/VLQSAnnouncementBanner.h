#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

// An announcement as a strip across the top of its host (the window's overlay layer): white text and a white close
// button on the library's blue. It follows the host's width and deletes itself when dismissed.
class VLQSAnnouncementBanner : public QWidget
{
    Q_OBJECT

public:
    VLQSAnnouncementBanner(const QString &text, QWidget *host);

    QString text() const;
    void dismiss();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fitToHost();

    QLabel *m_label;
    QToolButton *m_close;
};
