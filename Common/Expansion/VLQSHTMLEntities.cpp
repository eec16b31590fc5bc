#include "Common/Expansion/VLQSHTMLEntities.h"

QString VLQS_stringByInsertingHTMLEntitiesAndLineBreaks(const QString &string, bool lineBreaks)
{
    Q_UNUSED(lineBreaks);
    return string;
}

QString VLQS_stringByInsertingHTMLEntities(const QString &string)
{
    return VLQS_stringByInsertingHTMLEntitiesAndLineBreaks(string, true);
}
