/*
 * Gives the special inputs their strings: Escape is the single character 0x1b, while the arrows,
 * which have no character, use whole names.
 */
#include "Platform/UI/kernel/KeyCommand.h"

namespace ui {

const QString KeyCommand::kInputEscape = QStringLiteral("\x1b");
const QString KeyCommand::kInputUpArrow = QStringLiteral("UIKeyInputUpArrow");
const QString KeyCommand::kInputDownArrow = QStringLiteral("UIKeyInputDownArrow");
const QString KeyCommand::kInputLeftArrow = QStringLiteral("UIKeyInputLeftArrow");
const QString KeyCommand::kInputRightArrow = QStringLiteral("UIKeyInputRightArrow");

} // namespace ui
