// A quit of the running application while another application's request is still on its way through the library's
// load: the request is run or cancelled, never dropped.

#include "tests/qstouch/XCallbackEndToEnd.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>

#include <gtest/gtest.h>

namespace {

class QuitEndToEndTest : public qstest::XCallbackEndToEnd
{
protected:
    QuitEndToEndTest()
    {
        // Large enough that the load is still running when the quit comes.
        libraryGroups = 20;
        librarySnippets = 1000;
    }
};

// The snippets with this abbreviation in the library on disk, read as the application reads it.
int snippetsOnDisk(const QString &abbreviation)
{
    const qstest::ProcessResult peer = qstest::runProgram(
        qstest::programPath(QStringLiteral("settings_peer")), {QStringLiteral("read"), QStringLiteral("--json")});
    EXPECT_EQ(peer.exitCode, 0) << peer.err.toStdString();
    int found = 0;
    for (const QJsonValue &group : QJsonDocument::fromJson(peer.out).object().value(QStringLiteral("groups")).toArray())
        for (const QJsonValue &snippet : group.toObject().value(QStringLiteral("snippets")).toArray())
            found += snippet.toObject().value(QStringLiteral("abbreviation")).toString() == abbreviation;
    return found;
}

TEST_F(QuitEndToEndTest, ARequestHandedOverJustBeforeAQuitIsRunOrCancelledNeverDropped)
{
    send(QStringLiteral("qstouch-xc://x-callback-url/create?abbr=zzquit&snippet=made%20at%20quit"
                        "&x-success=qsrec://created&x-error=qsrec://failed&x-cancel=qsrec://cancelled"));
    ASSERT_TRUE(instance.sendSignal(SIGTERM));
    EXPECT_EQ(instance.wait(), 0) << errors().constData();

    const QByteArray line = answer("qsrec://", 30000);
    ASSERT_FALSE(line.isEmpty()) << "the request was dropped unanswered";
    if (line.startsWith("qsrec://created"))
        EXPECT_EQ(snippetsOnDisk(QStringLiteral("zzquit")), 1) << "answered as made but not saved";
    else
        EXPECT_TRUE(line.startsWith("qsrec://cancelled")) << line.constData();
}

} // namespace
