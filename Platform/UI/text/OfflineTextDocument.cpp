#include "Platform/UI/text/OfflineTextDocument.h"

namespace ui {

OfflineTextDocument::OfflineTextDocument(QObject *parent)
    : QTextDocument(parent)
{
    // Without this, what loadResource() refuses would go on to an application-wide provider.
    setResourceProvider([](const QUrl &) { return QVariant(); });
}

// Resources added with addResource() are answered before this is asked.
QVariant OfflineTextDocument::loadResource(int type, const QUrl &name)
{
    if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
        return QTextDocument::loadResource(type, name);
    m_refusedUrls.append(name);
    return {};
}

} // namespace ui
