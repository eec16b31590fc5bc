// Two devices, each the application driven by qs_sync on a home of its own with a keyring of its own, syncing
// through the Dropbox stand-in or a shared folder: what one device edits reaches the other, through faults on the
// way.

#include "tests/TestPaths.h"
#include "tests/TestSupport.h"
#include "tests/tools/DesktopSession.h"
#include "tests/tools/RunningQstouch.h"
#include "tests/tools/standins/ServiceStandin.h"

#include "Platform/Foundation/System/HomeDirectory.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failures: the snippets one line each.
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '\n' << list.join(QLatin1Char('\n')).toStdString() << '\n';
}

namespace {

// A device: qs_sync under its own keyring, taking one command a line.
class Device
{
public:
    Device(const QString &name, const QStringList &environment)
        : m_name(name)
    {
        m_home = QDir(platform::HomeDirectory::path()).filePath(name);
        m_ready = QDir().mkpath(m_home) && qstest::skipIntroduction(m_home).isEmpty();
        // A program's environment adds to the test's own and cannot replace it: set it here.
        const qstest::ScopedEnvironment home({{"QUILLSPINNER_HOME", m_home.toUtf8()}});
        m_ready = m_ready
            && m_program.start(qstest::sourcePath(QStringLiteral("scripts/with-keyring")),
                {qstest::programPath(QStringLiteral("qs_sync")), QStringLiteral("--stdin")}, environment, true);
    }
    ~Device()
    {
        // The end of its input ends it, and the keyring with it.
        m_program.closeInput();
        while (m_program.readLine(120000))
            qstest::readErrorsSoFar(m_program, m_errors);
        m_program.wait();
    }

    struct Result
    {
        int status = -1;
        QString method;
        QList<QJsonObject> alerts;
        QJsonObject library;
    };

    Result run(const QStringList &command)
    {
        Result result;
        if (!m_ready)
            return result;
        QStringList quoted;
        for (const QString &argument : command)
            quoted << QLatin1Char('"') + argument + QLatin1Char('"');
        const QByteArray line = quoted.join(QLatin1Char(' ')).toUtf8() + '\n';
        if (::write(m_program.inputFd(), line.constData(), size_t(line.size())) != line.size())
            return result;
        const QDeadlineTimer deadline(300000);
        while (!deadline.hasExpired()) {
            qstest::readErrorsSoFar(m_program, m_errors);
            const std::optional<QByteArray> next = m_program.readLine(100);
            if (!next)
                continue;
            const QJsonObject object = QJsonDocument::fromJson(*next).object();
            const QString event = object.value(QStringLiteral("event")).toString();
            if (event == QLatin1String("alert"))
                result.alerts << object;
            else if (event == QLatin1String("syncMethod"))
                result.method = object.value(QStringLiteral("value")).toString();
            else if (event == QLatin1String("done")) {
                result.status = object.value(QStringLiteral("status")).toInt();
                break;
            } else if (object.contains(QStringLiteral("groups")))
                result.library = object;
        }
        return result;
    }

    // The command must succeed.
    Result must(const QStringList &command)
    {
        Result result = run(command);
        if (result.status == 0)
            return result;
        QStringList alerts;
        for (const QJsonObject &alert : std::as_const(result.alerts))
            alerts << QString::fromUtf8(QJsonDocument(alert).toJson(QJsonDocument::Compact));
        ADD_FAILURE() << m_name.toStdString() << ": " << command.join(QLatin1Char(' ')).toStdString() << " ended "
                      << result.status << ", alerts: " << alerts.join(QLatin1Char(' ')).toStdString() << "\n"
                      << m_errors.right(4000).toStdString();
        return result;
    }

    // Every snippet as "group/abbreviation=text".
    QStringList snippets()
    {
        QSet<QString> all;
        const QJsonObject library = must({QStringLiteral("dump")}).library;
        for (const QJsonValue &group : library.value(QStringLiteral("groups")).toArray())
            for (const QJsonValue &snippet : group.toObject().value(QStringLiteral("snippets")).toArray())
                all << group.toObject().value(QStringLiteral("name")).toString() + QLatin1Char('/')
                        + snippet.toObject().value(QStringLiteral("abbreviation")).toString() + QLatin1Char('=')
                        + snippet.toObject().value(QStringLiteral("plainText")).toString();
        QStringList sorted(all.begin(), all.end());
        sorted.sort();
        return sorted;
    }

    const QString &home() const { return m_home; }

private:
    QString m_name;
    QString m_home;
    bool m_ready = false;
    qstest::Program m_program;
    QByteArray m_errors;
};

class SyncDevicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_standin.start(QStringLiteral("dropbox_standin.py")));
        m_standin.command({{"op", "app"}, {"key", "client"}, {"secret", "secret"}, {"uid", "dbid:devices"}});
        // The desktop's browser follows the sign-in page with plain GETs. The devices keep their data folders to
        // themselves, so the browser's entry sits in the desktop's shared data folder.
        const QString applications
            = qEnvironmentVariable("XDG_DATA_DIRS").section(QLatin1Char(':'), 0, 0) + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(applications));
        QFile entry(applications + QStringLiteral("/fetch-browser.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Fetch\nExec="
            + qstest::sourcePath(QStringLiteral("tests/tools/fetch_page")).toUtf8() + " %u\n");
        entry.close();
        for (const char *type : {"x-scheme-handler/http", "x-scheme-handler/https"})
            ASSERT_TRUE(qstest::runProgram(QStringLiteral("xdg-mime"),
                {QStringLiteral("default"), QStringLiteral("fetch-browser.desktop"), QString::fromLatin1(type)})
                            .ok());
    }

    std::unique_ptr<Device> device(const QString &name)
    {
        // Checks only when a command asks, so that each test decides when a device syncs.
        return std::make_unique<Device>(name,
            QStringList {QStringLiteral("QUILLSPINNER_DROPBOX_CLIENT_ID=client"),
                QStringLiteral("QUILLSPINNER_DROPBOX_CLIENT_SECRET=secret"),
                QStringLiteral("QUILLSPINNER_DROPBOX_BASE=") + m_standin.base(),
                QStringLiteral("QUILLSPINNER_SYNC_PERIOD=3600"), QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    }

    QStringList dropboxPaths() { return m_standin.command({{"op", "list"}}).value("paths").toVariant().toStringList(); }

    qstest::DesktopSession m_desktop;
    qstest::ServiceStandin m_standin;
};

QStringList withoutGroup(QStringList snippets, const QString &group)
{
    snippets.removeIf([&](const QString &snippet) { return snippet.startsWith(group + QLatin1Char('/')); });
    return snippets;
}

TEST_F(SyncDevicesTest, ALinkedFolderCarriesOneDevicesEditsToTheOther)
{
    const QString folder = QDir(platform::HomeDirectory::path()).filePath(QStringLiteral("Shared"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto a = device(QStringLiteral("A"));
    const auto b = device(QStringLiteral("B"));

    EXPECT_EQ(a->must({QStringLiteral("save-as"), folder}).method, "linked");
    const QString package = folder + QStringLiteral("/Settings.quillspinnersettings");
    EXPECT_EQ(b->must({QStringLiteral("link-folder"), package}).method, "linked");
    a->must({QStringLiteral("add"), QStringLiteral("From A"), QStringLiteral("fa1"), QStringLiteral("written on A")});

    // B sees the package change and reads it again.
    bool arrived = false;
    for (int attempt = 0; attempt < 30 && !arrived; ++attempt)
        arrived = b->snippets().contains(QStringLiteral("From A/fa1=written on A"));
    EXPECT_TRUE(arrived);
    EXPECT_EQ(a->snippets(), b->snippets());

    // Back on the device: the folder keeps the package, B its library.
    EXPECT_EQ(b->must({QStringLiteral("stop")}).method, "none");
    EXPECT_TRUE(QFileInfo(package).isDir());
    EXPECT_TRUE(b->snippets().contains(QStringLiteral("From A/fa1=written on A")));
}

TEST_F(SyncDevicesTest, PackageSyncThroughFaultsEndsEqualWithEveryEdit)
{
    m_standin.command({{"op", "mkdir"}, {"path", "/Sync"}});
    const auto a = device(QStringLiteral("A"));
    const auto b = device(QStringLiteral("B"));
    a->must({QStringLiteral("link")});
    b->must({QStringLiteral("link")});

    // The package's folder reported as there already (made meanwhile by another device) is no failure.
    m_standin.command({{"op", "fault"}, {"path", "/2/files/create_folder_v2"}, {"status", 409},
        {"body",
            QJsonObject {{"error_summary", "path/conflict/folder/.."},
                {"error",
                    QJsonObject {{".tag", "path"},
                        {"path",
                            QJsonObject {{".tag", "conflict"}, {"conflict", QJsonObject {{".tag", "folder"}}}}}}}}}});
    EXPECT_EQ(a->must({QStringLiteral("save-to"), QStringLiteral("/Sync")}).method, "Dropbox");
    EXPECT_TRUE(dropboxPaths().contains(QStringLiteral("/Sync/Settings.quillspinnersettings")));
    EXPECT_EQ(b->must({QStringLiteral("link-package"), QStringLiteral("/Sync/Settings.quillspinnersettings")}).method,
        "Dropbox");
    EXPECT_EQ(a->snippets(), b->snippets());

    // Edits on both sides, one upload cut off mid-answer and one told to come back later.
    a->must({QStringLiteral("add"), QStringLiteral("From A"), QStringLiteral("fa1"), QStringLiteral("first on A")});
    b->must({QStringLiteral("add"), QStringLiteral("From B"), QStringLiteral("fb1"), QStringLiteral("first on B")});
    m_standin.command({{"op", "fault"}, {"path", "/2/files/upload"}, {"cut", true}});
    a->run({QStringLiteral("add"), QStringLiteral("From A"), QStringLiteral("fa2"), QStringLiteral("cut on A")});
    m_standin.command({{"op", "fault"}, {"path", "/2/files/upload"}, {"status", 429}, {"retry_after", 1}});
    b->run({QStringLiteral("add"), QStringLiteral("From B"), QStringLiteral("fb2"), QStringLiteral("throttled on B")});
    for (int round = 0; round < 2; ++round) {
        a->must({QStringLiteral("run")});
        b->must({QStringLiteral("run")});
    }
    const QStringList onA = a->snippets();
    for (const char *edit :
        {"From A/fa1=first on A", "From B/fb1=first on B", "From A/fa2=cut on A", "From B/fb2=throttled on B"})
        EXPECT_TRUE(onA.contains(QString::fromLatin1(edit))) << edit;
    EXPECT_EQ(onA, b->snippets());

    // An unchanged check asks once.
    const qsizetype before = m_standin.requestedPaths().size();
    a->must({QStringLiteral("run")});
    EXPECT_EQ(m_standin.requestedPaths().size() - before, 1);

    // A group deleted on A whose file's first delete fails: gone on A at once, on Dropbox after the next check.
    QString deleted;
    for (const QJsonValue &group : a->must({QStringLiteral("dump")}).library.value("groups").toArray())
        if (group.toObject().value("name").toString() == QLatin1String("From B"))
            deleted = group.toObject().value("uuidString").toString();
    ASSERT_FALSE(deleted.isEmpty());
    const auto onDropbox = [&] { return dropboxPaths().filter(deleted, Qt::CaseInsensitive).size(); };
    // Both deletes of that save (the group's file and the old index) fail.
    m_standin.command({{"op", "fault"}, {"path", "/2/files/delete_v2"}, {"status", 500}, {"count", 2}});
    a->run({QStringLiteral("delete-group"), QStringLiteral("From B")});
    EXPECT_EQ(a->snippets(), withoutGroup(onA, QStringLiteral("From B")));
    EXPECT_GE(onDropbox(), 1);
    a->must({QStringLiteral("run")});
    a->must({QStringLiteral("run")});
    EXPECT_EQ(a->snippets(), withoutGroup(onA, QStringLiteral("From B")));
    EXPECT_EQ(onDropbox(), 0);
    const QStringList conflicted = dropboxPaths().filter(QRegularExpression(QStringLiteral(" \\(\\d+\\)|conflicted")));
    EXPECT_TRUE(conflicted.isEmpty()) << conflicted.join(QLatin1Char(' ')).toStdString();
}

TEST_F(SyncDevicesTest, CompatibilityKeepsAnEditFromEachDevice)
{
    const auto a = device(QStringLiteral("A"));
    const auto b = device(QStringLiteral("B"));
    a->must({QStringLiteral("link")});
    b->must({QStringLiteral("link")});
    // Nothing on Dropbox yet: A's settings become the first copy; B links to it.
    EXPECT_EQ(a->must({QStringLiteral("compat")}).method, "legacy");
    const Device::Result linked
        = b->must({QStringLiteral("compat"), QStringLiteral("--answer"), QStringLiteral("link")});
    EXPECT_EQ(linked.method, "legacy");
    ASSERT_EQ(linked.alerts.size(), 1);
    EXPECT_EQ(linked.alerts.first().value("id").toString(), "sync_DropboxExists");
    EXPECT_EQ(a->snippets(), b->snippets());

    a->must({QStringLiteral("add"), QStringLiteral("From A"), QStringLiteral("ca1"), QStringLiteral("edit on A")});
    b->must({QStringLiteral("add"), QStringLiteral("From B"), QStringLiteral("cb1"), QStringLiteral("edit on B")});
    for (int round = 0; round < 2; ++round) {
        a->must({QStringLiteral("run")});
        b->must({QStringLiteral("run")});
    }
    const QStringList onA = a->snippets();
    EXPECT_TRUE(onA.contains(QStringLiteral("From A/ca1=edit on A")));
    EXPECT_TRUE(onA.contains(QStringLiteral("From B/cb1=edit on B")));
    EXPECT_EQ(onA, b->snippets());
}

} // namespace
