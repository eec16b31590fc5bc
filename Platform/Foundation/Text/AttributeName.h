#pragma once

#include <QString>

// Keys of attributed-text attributes. The values are the keys stored documents use, so they must not change.
namespace platform::AttributeName {

inline const QString Font = QStringLiteral("NSFont"); // platform::Font
inline const QString ParagraphStyle = QStringLiteral("NSParagraphStyle"); // platform::ParagraphStyle
inline const QString ForegroundColor = QStringLiteral("NSColor"); // platform::Color
inline const QString BackgroundColor = QStringLiteral("NSBackgroundColor"); // platform::Color
inline const QString Kern = QStringLiteral("NSKern"); // double, points
inline const QString StrikethroughStyle = QStringLiteral("NSStrikethrough"); // int
inline const QString UnderlineStyle = QStringLiteral("NSUnderline"); // int
inline const QString StrokeColor = QStringLiteral("NSStrokeColor"); // platform::Color
inline const QString StrokeWidth = QStringLiteral("NSStrokeWidth"); // double
inline const QString Shadow = QStringLiteral("NSShadow"); // platform::Shadow
inline const QString TextEffect = QStringLiteral("NSTextEffect"); // QString
inline const QString Attachment = QStringLiteral("NSAttachment"); // platform::TextAttachment
inline const QString Link = QStringLiteral("NSLink"); // QUrl or QString
inline const QString BaselineOffset = QStringLiteral("NSBaselineOffset"); // double, points
inline const QString UnderlineColor = QStringLiteral("NSUnderlineColor"); // platform::Color
inline const QString StrikethroughColor = QStringLiteral("NSStrikethroughColor"); // platform::Color
inline const QString Obliqueness = QStringLiteral("NSObliqueness"); // double

} // namespace platform::AttributeName

// Values of the TextEffect attribute.
namespace platform::TextEffectStyle {

inline const QString Letterpress = QStringLiteral("_NSTextEffectLetterpressStyle");

} // namespace platform::TextEffectStyle
