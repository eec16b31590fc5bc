#pragma once

#include "qstouch/LibraryLifecycle.h"

#include "Platform/Foundation/System/Device.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/UI/kernel/ApplicationDelegate.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/ClipboardBridge.h"

#include <memory>
#include <thread>

class DXTopNavigationController;
class qsiphoneAppDelegate;

namespace ui {
class SplitViewController;
}

// The application's start and end: the window and shell of the idiom, the listeners for later launches, the run and
// the save at quit. The program and the driver that tests run it with both start through it, so both run the same
// code. Main thread only.
class QstouchApplication
{
public:
    // The whole program: the hand-over to a running instance, the command line, the run.
    static int main(int argc, char *argv[]);

    // Before anything is written: the data folder is the user's alone, whatever the session's umask.
    static void keepDataPrivate();
    // What an earlier version or another umask left readable in the data folder is closed too, off the main thread;
    // joined when the answer goes.
    static std::jthread closeEarlierFiles();
    // Before the QApplication is made: what Qt takes only then.
    static void prepareQt();
    // Right after it: the names and the web engine's schemes.
    static void configureQt();

    // The window, top navigation and delegate of the idiom, made and set as the application's; the library's life
    // cycle with them. Nothing runs until run().
    explicit QstouchApplication(platform::Device::InterfaceIdiom idiom);
    ~QstouchApplication();
    QstouchApplication(const QstouchApplication &) = delete;
    QstouchApplication &operator=(const QstouchApplication &) = delete;

    // Later launches reach this instance over sockets in the runtime folder; without them it runs on its own.
    void listenForOtherLaunches();
    // Launches and runs until the application terminates, then runs or cancels the requests other applications
    // handed over and leaves the library complete on disk. The exit status.
    int run(const ui::LaunchOptions &options);

    ui::Window &window() { return m_window; }
    const std::shared_ptr<qsiphoneAppDelegate> &delegate() const { return m_delegate; }

private:
    // Copy and paste reach other programs only through the desktop clipboard.
    ui::ClipboardBridge m_clipboard;
    ui::Window m_window;
    std::shared_ptr<ui::SplitViewController> m_split;
    std::shared_ptr<DXTopNavigationController> m_navigation;
    std::shared_ptr<qsiphoneAppDelegate> m_delegate;
    LibraryLifecycle m_library;
    platform::UrlOpener m_urls;
};
