// Fill-in macros: the pass's fill-in step and the two looks from outside a pass.
#include "Common/Expansion/VLQSExpansionEngine.h"

qsizetype VLQSExpansionEngine::parseFillText(const QString &text, QStringList *toParts, bool *vthreeFlag)
{
    Q_UNUSED(text);
    Q_UNUSED(toParts);
    Q_UNUSED(vthreeFlag);
    return VLQSExpansion::NotFound;
}

qint32 VLQSExpansionEngine::suggestedIDNumForNextFillIn(const QString &text)
{
    Q_UNUSED(text);
    return 1;
}

bool VLQSExpansionEngine::fillInStep(QString &plain, std::optional<platform::AttributedString> &formatted,
    const SnippetPtr &snippet, const VLQSExpansion::Ptr &record, qsizetype &cursor, qsizetype &selectionEnd,
    QVariantList &records)
{
    Q_UNUSED(plain);
    Q_UNUSED(formatted);
    Q_UNUSED(snippet);
    Q_UNUSED(record);
    Q_UNUSED(cursor);
    Q_UNUSED(selectionEnd);
    Q_UNUSED(records);
    return false;
}
