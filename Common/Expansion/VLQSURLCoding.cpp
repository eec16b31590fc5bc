#include "Common/Expansion/VLQSURLCoding.h"

QString createURLEncodedString(const QString &string)
{
    return string;
}

std::optional<QString> createURLDecodedString(const QString &string)
{
    return string;
}

QString VLQSStringByDeletingFirstOccurenceOfString(const QString &string, const QString &remove)
{
    Q_UNUSED(remove);
    return string;
}

platform::AttributedString VLQSAttributedStringByDeletingFirstOccurenceOfString(
    const platform::AttributedString &string, const QString &remove)
{
    Q_UNUSED(remove);
    return string;
}
