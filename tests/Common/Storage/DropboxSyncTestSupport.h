#pragma once

// What the package sync tests share: the application as the failure policy reaches it, and the package manager as
// the sync controller's delegate, both recording.

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "tests/tools/standins/ServiceStandin.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>

// Readable failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QList<QStringList> &lists, std::ostream *out)
{
    for (const QStringList &list : lists)
        PrintTo(list, out);
}

namespace qstest {

// The application as the policy reaches it: stops and failure reports.
class Services : public VLQSApplicationServices
{
public:
    void logActionWithParameters(const QString &, const QVariantMap &) override { }
    void handleFailReason(
        const QString &reason, const QString &title, const QString &message, const QString &, const QVariant &) override
    {
        std::lock_guard lock(mutex);
        reports << reason + QLatin1Char('|') + title + QLatin1Char('|') + message;
    }
    void stopSyncing(const QVariantMap &options, std::function<void(const platform::Error &)> then) override
    {
        {
            std::lock_guard lock(mutex);
            stops << options;
        }
        then({});
    }
    std::mutex mutex;
    QStringList reports;
    QList<QVariantMap> stops;
};

// The package manager as the controller's delegate, recording what it is handed.
class Mirror : public VLQSSettingsDropboxPackageManager
{
public:
    void downloaded(const QStringList &added, const QStringList &removed) override
    {
        std::lock_guard lock(mutex);
        calls << QStringList(added + removed);
    }
    QList<QStringList> takeCalls()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    std::mutex mutex;
    QList<QStringList> calls;
};

// A signed-in account on the Dropbox stand-in, whose clients the sync controller makes, with what the tests ask of
// the stand-in. start() in SetUp, stop() in TearDown.
class DropboxStandinAccount
{
public:
    void start()
    {
        platform::Keychain::setSharedForTesting(m_keychain);
        ASSERT_TRUE(standin.start(QStringLiteral("dropbox_standin.py")));
        standin.command({{"op", "app"}, {"key", "appkey"}, {"secret", "appsecret"}});
        standin.command({{"op", "token"}, {"uid", "dbid:1"}, {"access", "A1"}, {"refresh", "R1"}});
        session = std::make_shared<platform::DropboxSession>(
            QStringLiteral("appkey"), QStringLiteral("appsecret"), QStringLiteral("dropbox"));
        ASSERT_TRUE(session->setEndpointBase(QUrl(standin.base())));
        ASSERT_TRUE(
            session->storeCredentials({QStringLiteral("dbid:1"), QStringLiteral("A1"), QStringLiteral("R1"), {}}));
        VLQSDropboxController::setClientFactoryForTesting([session = session] {
            return std::make_shared<platform::DropboxRestClient>(session, QStringLiteral("dbid:1"));
        });
    }
    void stop()
    {
        VLQSDropboxController::setClientFactoryForTesting(nullptr);
        platform::Keychain::setSharedForTesting(nullptr);
    }

    // The API paths asked for since the last call.
    QStringList requests()
    {
        const QStringList paths = standin.requestedPaths();
        const QStringList fresh = paths.mid(m_seenRequests);
        m_seenRequests = int(paths.size());
        return fresh;
    }
    void fault(const QString &path, const QJsonObject &fault)
    {
        QJsonObject command = fault;
        command.insert("op", "fault");
        command.insert("path", path);
        standin.command(command);
    }
    // Another device's upload of a file, or this side's file as the stand-in keeps it ("<none>" when missing).
    void put(const QString &path, const QByteArray &data, const QString &modified = {})
    {
        QJsonObject command {{"op", "put"}, {"path", path}, {"data", QString::fromLatin1(data.toBase64())}};
        if (!modified.isEmpty())
            command.insert("modified", modified);
        standin.command(command);
    }
    QByteArray get(const QString &path)
    {
        const QJsonObject answer = standin.command({{"op", "get"}, {"path", path}});
        return answer.contains("data") ? QByteArray::fromBase64(answer.value("data").toString().toLatin1())
                                       : QByteArray("<none>");
    }

    ServiceStandin standin;
    std::shared_ptr<platform::DropboxSession> session;

private:
    std::shared_ptr<platform::InMemoryKeychain> m_keychain = std::make_shared<platform::InMemoryKeychain>();
    int m_seenRequests = 0;
};

} // namespace qstest
