#include "Common/Library/VLQSSharedFunctions.h"

#include "Platform/Foundation/Assertion.h"
#include "Platform/Foundation/AttributedStringCodec.h"

bool VLQSIsRunningiOS7UI()
{
    return true;
}

std::optional<platform::AttributedString> VLQSMutableAttributedStringFromData(
    const QByteArray &data, VLQSRichTextDataType type)
{
    using platform::AttributedStringCodec;
    switch (type) {
    case VLQSRichTextDataTypeRTF:
        return AttributedStringCodec::current()->read(data, AttributedStringCodec::DocumentType::RTF, nullptr);
    case VLQSRichTextDataTypeRTFD:
        // RTFD needs system 9.0 or later, which every system of this edition is; the reader recognises it.
        return AttributedStringCodec::current()->read(data, AttributedStringCodec::DocumentType::Detect, nullptr);
    case VLQSRichTextDataTypeLegacy:
        return std::nullopt;
    default:
        QS_ASSERTION_FAILURE(QStringLiteral("Attempting to get rich text string when there's no rich text data."));
        return std::nullopt;
    }
}
