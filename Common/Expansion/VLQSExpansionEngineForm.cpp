// The fill-in form page.
#include "Common/Expansion/VLQSExpansionEngine.h"

QString VLQSExpansionEngine::fillinHTMLFormFor(
    const QByteArray &html, const QVariantList &withInfo, const QString &title) const
{
    Q_UNUSED(html);
    Q_UNUSED(withInfo);
    Q_UNUSED(title);
    return QString();
}
