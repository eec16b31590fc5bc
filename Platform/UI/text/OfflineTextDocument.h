#pragma once

#include <QList>
#include <QTextDocument>
#include <QUrl>

namespace ui {

// A text document that loads nothing from outside the process: of the resources its content names (images,
// style sheets), only data: URLs and resources added with addResource() are used. Every other URL is refused and
// remembered, so HTML from a pasteboard or a snippet cannot make us read files or reach the network.
class OfflineTextDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit OfflineTextDocument(QObject *parent = nullptr);

    // The URLs refused so far, in the order they were asked for.
    const QList<QUrl> &refusedUrls() const { return m_refusedUrls; }

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    QList<QUrl> m_refusedUrls;
};

} // namespace ui
