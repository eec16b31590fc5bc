#pragma once

#include "Platform/Foundation/System/Device.h"
#include "Platform/UI/kernel/Responder.h"

#include <QColor>
#include <QWidget>

#include <memory>

namespace ui {

class UndoManager;
class ViewController;

// A top-level window: the root controller's view fills it, and an overlay layer above it holds sheets, popovers
// and overlays. Closing it quits the application (when the application runs its loop).
class Window : public QWidget, public Responder
{
    Q_OBJECT

public:
    // Sized for the interface idiom: 1024 x 768 (at least 900 x 640) for tablets, 390 x 844 (at least 320 x 480)
    // for phones.
    explicit Window(platform::Device::InterfaceIdiom idiom = platform::Device::interfaceIdiom());
    ~Window() override;

    static QSize defaultSizeFor(platform::Device::InterfaceIdiom idiom);
    static QSize minimumSizeFor(platform::Device::InterfaceIdiom idiom);
    void applyIdiom(platform::Device::InterfaceIdiom idiom);

    // Appearance calls go to the old and new roots while the window shows.
    void setRootViewController(std::shared_ptr<ViewController> controller);
    ViewController *rootViewController() const { return m_root.get(); }
    // Shows and raises the window and makes it the application's key window.
    void makeKeyAndVisible();

    // The layer over the content where presentations and overlays go; it lets clicks through where it is empty.
    QWidget *overlayLayer() const { return m_overlay; }

    // The top of the presentations from the root, then down to the screen its containers show.
    ViewController *topScreen() const;

    static QColor defaultTintColor() { return QColor(57, 136, 200); }
    QColor tintColor() const { return m_tintColor; }
    void setTintColor(const QColor &color);

    // One undo manager per window, set by setUndoManager (not owned).
    UndoManager *undoManager() const override { return m_undoManager; }
    void setUndoManager(UndoManager *undoManager) { m_undoManager = undoManager; }

    Responder *nextResponder() const override;

    // The window a widget is in, if it is in one of ours.
    static Window *forWidget(const QWidget *widget);

protected:
    QWidget *responderWidget() const override { return const_cast<Window *>(this); }
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutLayers();

    std::shared_ptr<ViewController> m_root;
    QWidget *m_content;
    QWidget *m_overlay;
    QColor m_tintColor = defaultTintColor();
    UndoManager *m_undoManager = nullptr;
};

} // namespace ui
