#pragma once

#include <QString>

// The on-screen keyboard's notifications, on platform::NotificationCenter. The desktop's keyboard is hardware, so
// the application never posts them; tests do. userInfo: kKeyboardFrameEnd (QRectF, screen coordinates),
// kKeyboardAnimationDuration (double, seconds), kKeyboardAnimationCurve (int).
namespace ui {

inline const QString kKeyboardWillShow = QStringLiteral("KeyboardWillShow");
inline const QString kKeyboardDidShow = QStringLiteral("KeyboardDidShow");
inline const QString kKeyboardWillHide = QStringLiteral("KeyboardWillHide");
inline const QString kKeyboardDidHide = QStringLiteral("KeyboardDidHide");

inline const QString kKeyboardFrameEnd = QStringLiteral("KeyboardFrameEnd");
inline const QString kKeyboardAnimationDuration = QStringLiteral("KeyboardAnimationDuration");
inline const QString kKeyboardAnimationCurve = QStringLiteral("KeyboardAnimationCurve");

} // namespace ui
