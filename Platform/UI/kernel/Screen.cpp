/*
 * Answers with the key window's size and pixel ratio, then the primary screen's, and with neither
 * gives an empty rectangle and a ratio of 1. Nothing is stored, so a resize or a new key window
 * shows at the next call.
 */
#include "Platform/UI/kernel/Screen.h"

#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/Window.h"

#include <QGuiApplication>
#include <QScreen>

namespace ui {

Screen &Screen::main()
{
    static Screen screen;
    return screen;
}

QRect Screen::bounds() const
{
    if (const Window *window = Application::shared().keyWindow())
        return QRect(QPoint(), window->size());
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? QRect(QPoint(), primary->size()) : QRect();
}

double Screen::scale() const
{
    if (const Window *window = Application::shared().keyWindow())
        return window->devicePixelRatioF();
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? primary->devicePixelRatio() : 1.0;
}

} // namespace ui
