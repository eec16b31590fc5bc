#pragma once

#include "tests/tools/qstouch_drive/StepFile.h"

#include "Platform/Foundation/Testing/TestingFileSystem.h"

#include <QString>

#include <functional>
#include <optional>

namespace qsdrive {

// Runs steps on the application running in this process, through ui::testing with real input events, on the real
// clock. Each step first pumps the main queue. Main thread, inside the application's event loop.
//
// Titles are looked up over what shows (ui::testing::findRow and its kin): the first exact match in reading order,
// presented screens first, then the detail pane, the master pane and the top bar.
//   tap-row T, tap-accessory T, swipe-delete T   the row titled T (its text label, or its first label)
//   move-row T N                 in edit mode, to row N of its section, counted from 0
//   tap-bar T                    a bar item by title, accessibility label or system item (add, back, edit, ...)
//   tap-button T                 a button by title or accessibility label
//   back                         the first back button showing
//   answer B [FIELD...]          the top alert's or sheet's fields get the texts, then B is clicked
//   focus T                      the field or text view with that accessibility label or placeholder
//   type T                       into the focus ("\n" and "\t" type Return and Tab)
//   key K                        Escape, Up, Return, Ctrl+N, Ctrl+End... to the focus
//   menu T                       the first responder's edit menu, opened unless open
//   search T, search-cancel      the first search bar showing (an empty T clears it)
//   switch T on|off              the switch in the row titled T, or with accessibility label T
//   clipboard T                  the desktop clipboard changes, as when another program copies
//   expect T, expect-not T       T is (not) part of ui::testing::describeWindow()
//   wait-for T [S], wait-gone T [S]   until it is (not), at most S seconds (20)
//   wait S                       the application runs S seconds
//   background, foreground       the window is minimised (returns when no background task runs), or restored
//   network wifi|other|none      what the network monitor answers from then on (setNetworkHandler)
//   saves fail|work              the settings folder is unwritable, or writable again
//   shot NAME                    window and alerts as NAME.png in QS_SCREENSHOT_DIR (nothing when that is unset)
//   quit                         as the user quits: the exit work runs, no further step
//   kill                         the process ends at once with status 0, without the exit work
class StepRunner
{
public:
    struct Failure
    {
        Step step;
        QString why;
    };
    // Sets what the application's network monitor answers from then on: "wifi", "other" or "none"; empty when it
    // did, else why not.
    using NetworkHandler = std::function<QString(const QString &state)>;

    // The application's data under `home` (QUILLSPINNER_HOME).
    explicit StepRunner(const QString &home);
    ~StepRunner();
    StepRunner(const StepRunner &) = delete;
    StepRunner &operator=(const StepRunner &) = delete;

    // The runtime and data folders of programs run on the library under `home`: sockets, pasteboards and file
    // coordination meet there, away from the desktop's and a running qstouch's.
    static QString runtimeFolder(const QString &home);
    static QString dataFolder(const QString &home);
    // Makes both (0700) and sets XDG_RUNTIME_DIR and XDG_DATA_HOME to them, before anything reads them; empty when
    // that worked, else why not.
    static QString separateFromDesktop(const QString &home);

    // The `network` step calls it; without one the step fails as not available.
    void setNetworkHandler(NetworkHandler handler) { m_network = std::move(handler); }

    // Waits until the library has loaded; false after `seconds`.
    bool waitForLibrary(double seconds);
    // Runs the step; empty when it did what it says, else why not. `kill` ends the process with status 0.
    QString run(const Step &step);
    // Runs the steps in order (after waiting for the library) until a step fails that must not, or one that must
    // fail succeeds, or `quit` ends the application. The failure; none when all went as written.
    std::optional<Failure> runAll(const QList<Step> &steps);
    // Whether `quit` ran: the application is ending.
    bool hasQuit() const { return m_quit; }
    // Quits as the user does: the application's exit work follows when its event loop returns.
    void quit();

    // What a failure prints: the file and line, the step, why, and what the window shows.
    static QString report(const QString &fileName, const Failure &failure);

private:
    // Pumps the main queue until `done` answers true; false after `seconds`.
    bool waitUntil(const std::function<bool()> &done, double seconds);
    QString settingsFolder() const;

    QString m_home;
    platform::TestingFileSystem m_fileSystem;
    platform::TestingFileSystem::Installer m_installer {m_fileSystem};
    NetworkHandler m_network;
    bool m_quit = false;
};

} // namespace qsdrive
