// Filling submitted values into the marked-up texts of a fill-in.
#include "Common/Expansion/VLQSExpansionEngine.h"

bool VLQSExpansionEngine::doFillReplacements(const VLQSExpansion::Ptr &expansion, const QStringList &withVariableValues,
    QString *fillPlainText, platform::AttributedString *fillFormattedText, platform::AttributedString *fillRTFDText)
{
    Q_UNUSED(expansion);
    Q_UNUSED(withVariableValues);
    Q_UNUSED(fillPlainText);
    Q_UNUSED(fillFormattedText);
    Q_UNUSED(fillRTFDText);
    return false;
}

void VLQSExpansionEngine::replaceMarker(const QString &marker, const QString &withFill, QString *inString,
    platform::AttributedString *inRTF, platform::AttributedString *inRTFD, QVariantList *adjustingKeypresses)
{
    Q_UNUSED(marker);
    Q_UNUSED(withFill);
    Q_UNUSED(inString);
    Q_UNUSED(inRTF);
    Q_UNUSED(inRTFD);
    Q_UNUSED(adjustingKeypresses);
}
