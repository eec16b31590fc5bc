#pragma once

#include <QVariantList>

class VLQSArrayExtensions
{
public:
    // Every element but the one at `index`; an index outside the array removes nothing.
    static QVariantList arrayByRemovingObjectAtIndex(const QVariantList &array, qsizetype index)
    {
        QVariantList result = array;
        if (index >= 0 && index < result.size())
            result.removeAt(index);
        return result;
    }
};
