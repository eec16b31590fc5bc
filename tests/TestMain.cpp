#include "tests/TestPaths.h"

#ifdef QS_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#ifdef QS_TEST_WEBENGINE
#include <unistd.h>
#endif
#ifdef QS_TEST_FILLWINDOW_SCHEME
#include <QWebEngineUrlScheme>
#endif

#include "tests/support/TestCase.h"

#include <gtest/gtest.h>

// Every test program runs with a Qt application object (a widget one for UI tests) and a fresh, empty
// QUILLSPINNER_HOME, so no test sees the user's own files; the same goes for the per-user runtime and data folders
// that the pasteboards shared between processes live in. Each test case has a home and runtime folder of its own
// besides (tests/support/TestCase.h); the program's are what suite set-ups see.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QUILLSPINNER_HOME", home.path().toUtf8());
    for (const char *name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        if (!QDir().mkdir(folder)
            || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return 2;
        qputenv(name, folder.toUtf8());
    }
    // Sounds play into ALSA's null device: no sound card needed, nothing heard.
    if (qEnvironmentVariableIsEmpty("ALSA_CONFIG_PATH"))
        qputenv(
            "ALSA_CONFIG_PATH", QFile::encodeName(qstest::sourcePath(QStringLiteral("tests/fixtures/alsa/null.conf"))));

    ::testing::InitGoogleTest(&argc, argv);
    qstest::installTestCaseEnvironment();
#ifdef QS_TEST_GUI
    // Test discovery runs the program too, maybe without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef QS_TEST_WEBENGINE
    // Chromium's sandbox will not start as root, as CI runs.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
#ifdef QS_TEST_FILLWINDOW_SCHEME
    // The fill-in form submits to this scheme; the engine learns schemes only before its first object.
    QWebEngineUrlScheme scheme("fillwindow");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
#endif
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
