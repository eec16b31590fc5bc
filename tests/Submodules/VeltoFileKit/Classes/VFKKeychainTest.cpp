#include "KitTestSupport.h"

#include "tests/TestPaths.h"
#include "tests/TestSupport.h"
#include "tests/tools/PrivateSessionBus.h"

#include "Platform/Foundation/System/HomeDirectory.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Runs the keychain peer on the bus to its end: its one line of output, or what it wrote to its standard error when it
// gave none (a sanitizer's report, say).
QString peer(const QString &bus, const QString &home, const QStringList &args)
{
    const qstest::ProcessResult result = qstest::runProgram(qstest::programPath(QStringLiteral("keychain_peer")), args,
        {}, {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus, QStringLiteral("HOME=") + home});
    const qsizetype end = result.out.indexOf('\n');
    if (end < 0)
        return QStringLiteral("<no answer> ") + QString::fromUtf8(result.err);
    return QString::fromUtf8(result.out.first(end));
}

} // namespace

TEST(VFKKeychainTest, PasswordsLiveInTheSecretServiceOnly)
{
    qstest::PrivateSessionBus bus;
    const QString address = bus.start();
    ASSERT_FALSE(address.isEmpty());
    QTemporaryDir keyringHome;

    // With no Secret Service on the bus nothing is stored, and nothing falls back to a file.
    const QString secret = QStringLiteral("s3cret-Ü-%1").arg(qstest::freeLoopbackPort());
    const QString refused = peer(address, keyringHome.path(), {"store", "FTP", "alice", secret});
    EXPECT_TRUE(refused.startsWith("error ")) << refused.toStdString();
    EXPECT_FALSE(vfktest::anyFileHolds(platform::HomeDirectory::path(), secret.toUtf8()));
    EXPECT_FALSE(vfktest::anyFileHolds(keyringHome.path(), secret.toUtf8()));

    qstest::Program daemon;
    ASSERT_TRUE(vfktest::startKeyring(daemon, address, keyringHome.path()));
    QString stored;
    for (int attempt = 0; attempt < 50 && !stored.startsWith(QLatin1String("ok")); ++attempt) {
        stored = peer(address, keyringHome.path(), {"store", "FTP", "alice", secret});
        if (!stored.startsWith(QLatin1String("ok")))
            QThread::msleep(100);
    }
    EXPECT_EQ(stored, QStringLiteral("ok"));
    EXPECT_EQ(peer(address, keyringHome.path(), {"read", "FTP", "alice"}), QStringLiteral("ok ") + secret);
    EXPECT_TRUE(peer(address, keyringHome.path(), {"read", "FTP", "bob"}).startsWith("error 1"));
    EXPECT_TRUE(peer(address, keyringHome.path(), {"read", "WebDAV", "alice"}).startsWith("error 1"));
    // Stored again, it replaces the old one.
    EXPECT_EQ(peer(address, keyringHome.path(), {"store", "FTP", "alice", secret + "2"}), QStringLiteral("ok"));
    EXPECT_EQ(peer(address, keyringHome.path(), {"read", "FTP", "alice"}), QStringLiteral("ok ") + secret + "2");
    EXPECT_FALSE(vfktest::anyFileHolds(platform::HomeDirectory::path(), secret.toUtf8()));
    EXPECT_EQ(peer(address, keyringHome.path(), {"delete", "FTP", "alice"}), QStringLiteral("ok"));
    EXPECT_TRUE(peer(address, keyringHome.path(), {"read", "FTP", "alice"}).startsWith("error 1"));
}
