/*
 * Stacks two layers that fill the window, the content with the root controller's view and the
 * overlay for presentations, and turns window events into controller calls. Showing, hiding or
 * changing the root begins an appearance transition at once and leaves its end to a later turn. A
 * resize lays out both layers first and then reports a change of orientation. The overlay's
 * visibility follows its children through an event filter, so code that adds or removes a
 * presentation need not show or hide the layer.
 */
#include "Platform/UI/kernel/Window.h"

#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/Screen.h"
#include "Platform/UI/kernel/ViewController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>

namespace ui {

// The overlay is created after the content, which stacks it above. Its filter goes on before it
// can hold a child.
Window::Window(platform::Device::InterfaceIdiom idiom)
    : m_content(new QWidget(this))
    , m_overlay(new QWidget(this))
{
    setWindowTitle(QCoreApplication::applicationName());
    m_content->setObjectName(QStringLiteral("content"));
    m_overlay->setObjectName(QStringLiteral("overlay"));
    m_overlay->installEventFilter(this);
    m_overlay->hide();
    setTintColor(m_tintColor);
    applyIdiom(idiom);
    Application::shared().setKeyWindow(this);
}

// The views must be detached in this body: m_root is released after it, and then the QWidget base
// deletes whatever child widgets remain.
Window::~Window()
{
    // The controllers delete their own views; Qt must not delete them with the window.
    if (m_root)
        m_root->beginAppearanceTransition(false, false);
    ViewController::detachControllerViews(this);
}

QSize Window::defaultSizeFor(platform::Device::InterfaceIdiom idiom)
{
    return idiom == platform::Device::InterfaceIdiom::Phone ? QSize(390, 844) : QSize(1024, 768);
}

QSize Window::minimumSizeFor(platform::Device::InterfaceIdiom idiom)
{
    return idiom == platform::Device::InterfaceIdiom::Phone ? QSize(320, 480) : QSize(900, 640);
}

void Window::applyIdiom(platform::Device::InterfaceIdiom idiom)
{
    // The minimum comes first: going from tablet to phone, the old minimum of 900 x 640 would
    // otherwise hold back the resize to 390 x 844.
    setMinimumSize(minimumSizeFor(idiom));
    resize(defaultSizeFor(idiom));
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller)
{
    if (controller == m_root)
        return;
    // Keeps the old controller alive until its view is out of the window and its closing
    // appearance call is queued.
    const std::shared_ptr<ViewController> old = std::move(m_root);
    m_root = std::move(controller);
    const bool shown = isVisible();
    if (old) {
        if (shown)
            old->beginAppearanceTransition(false, false);
        if (old->isViewLoaded() && old->view()->parentWidget() == m_content) {
            old->view()->hide();
            old->view()->setParent(nullptr);
        }
    }
    if (m_root) {
        QWidget *view = m_root->view();
        view->setParent(m_content);
        view->setGeometry(m_content->rect());
        if (shown)
            m_root->beginAppearanceTransition(true, false);
        // Needed even in a visible window, since setParent hides the widget it moves.
        view->show();
    }
    if (shown)
        ViewController::endAppearanceTransitionsLater({old, m_root});
}

void Window::makeKeyAndVisible()
{
    Application::shared().setKeyWindow(this);
    show();
    // The offscreen platform cannot raise and says so each time.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        raise();
    activateWindow();
}

ViewController *Window::topScreen() const
{
    ViewController *top = m_root.get();
    if (!top)
        return nullptr;
    // Children present through their outermost parent, so following the chain from the root also
    // finds what a nested screen presented.
    while (ViewController *presented = top->presentedViewController())
        top = presented;
    return top->visibleScreen();
}

void Window::setTintColor(const QColor &color)
{
    m_tintColor = color;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Highlight, color);
    palette.setColor(QPalette::Link, color);
    setPalette(palette);
}

Responder *Window::nextResponder() const
{
    return &Application::shared();
}

Window *Window::forWidget(const QWidget *widget)
{
    return widget ? qobject_cast<Window *>(widget->window()) : nullptr;
}

void Window::resizeEvent(QResizeEvent *event)
{
    const Screen::Orientation from = Screen::orientationFor(event->oldSize());
    const Screen::Orientation to = Screen::orientationFor(event->size());
    // Done before the rotation is forwarded, so that controllers hear of it with the root view
    // already at its new size.
    layoutLayers();
    if (m_root && event->oldSize().isValid() && from != to)
        m_root->forwardRotation(from, to);
    QWidget::resizeEvent(event);
}

void Window::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, as when the window is minimised or restored;
    // they don't count as the screen appearing. hideEvent applies the same rule.
    if (!event->spontaneous() && m_root) {
        m_root->beginAppearanceTransition(true, false);
        ViewController::endAppearanceTransitionsLater({m_root});
    }
    QWidget::showEvent(event);
}

void Window::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous() && m_root) {
        m_root->beginAppearanceTransition(false, false);
        ViewController::endAppearanceTransitionsLater({m_root});
    }
    QWidget::hideEvent(event);
}

void Window::closeEvent(QCloseEvent *event)
{
    if (Application::shared().isRunning())
        Application::shared().handleLifeCycleEvent(Application::LifeCycleEvent::Quit);
    QWidget::closeEvent(event);
}

bool Window::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_overlay) {
        // Shown only while it holds something, so that an empty layer never takes the content's clicks.
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
            const QObject *removed
                = event->type() == QEvent::ChildRemoved ? static_cast<QChildEvent *>(event)->child() : nullptr;
            bool occupied = false;
            // The removed child may still be listed and may be partly destroyed, so it is compared
            // by pointer and left out. Plain QObject children, such as an autoresizing filter,
            // don't count; a hidden widget does.
            for (QObject *child : m_overlay->children())
                occupied = occupied || (child->isWidgetType() && child != removed);
            m_overlay->setVisible(occupied);
            if (occupied)
                m_overlay->raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Window::layoutLayers()
{
    m_content->setGeometry(rect());
    m_overlay->setGeometry(rect());
    // isViewLoaded() is asked first because view() would load the view just to lay it out.
    if (m_root && m_root->isViewLoaded() && m_root->view()->parentWidget() == m_content)
        m_root->view()->setGeometry(m_content->rect());
    // Presentations fill the overlay and place their sheets themselves.
    for (QObject *child : m_overlay->children()) {
        if (auto *widget = qobject_cast<QWidget *>(child))
            widget->setGeometry(m_overlay->rect());
    }
}

} // namespace ui
