#pragma once

#include "Platform/Foundation/Files/FileCoordinator.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qstest {

constexpr int PeerTimeoutMs = 10000;
constexpr int SettlingMs = 200;

// Starts tests/tools/coordination_peer in the background (its errors go to the test's own); `environment`
// ("NAME=value") adds to the test's own.
inline std::unique_ptr<Program> startPeer(const QStringList &args, const QStringList &environment = {})
{
    auto peer = std::make_unique<Program>();
    EXPECT_TRUE(peer->start(qstest::programPath(QStringLiteral("coordination_peer")),
        QStringList {QStringLiteral("--settling"), QString::number(SettlingMs)} + args, environment, false));
    return peer;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// A fresh folder "item" in a temporary folder, with short settling times and wait limits put back afterwards.
class CoordinationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        folder = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/item");
        QDir().mkpath(folder);
        platform::FileCoordinator::setSettlingTimeForTesting(SettlingMs);
    }
    void TearDown() override
    {
        platform::FileCoordinator::setWaitLimitForTesting(10000);
        platform::FileCoordinator::setSettlingTimeForTesting(1000);
    }

    QTemporaryDir m_dir;
    QString folder;
};

} // namespace qstest
