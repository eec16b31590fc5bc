/*
 * Runs a VLQSSettingsLegacyManager against real files in a temporary folder and checks what lands
 * on disk, what the callbacks deliver and what the manager remembers. The fixture points the
 * manager at Settings.quillspinner in that folder, a name with no file behind it until a test
 * writes one. The helpers read() and write() turn the callback and out-parameter interfaces into
 * plain results; other tests call the manager directly. Modification dates tie writing and reading
 * together: the date reported is expected to be the one kept under kVLQSIndexName.
 */
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "tests/TestSupport.h"
#include "tests/support/TestCase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The settings error's description ends with its "desc" detail.
bool hasDesc(const platform::Error &error, const QString &desc)
{
    // A suffix match leaves the text in front of the detail free to change. An empty `desc` would
    // match any description, so callers skip the check instead of passing one.
    return error.description().endsWith(desc);
}

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// non-empty contents also proves that the file is there.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates, so an old file's contents are gone. A failed ASSERT leaves only this
// helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// Uses lstat, so a link answers with its own inode and not its target's. 0 stands for an item that
// cannot be looked up.
quint64 inodeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// What the read callback delivered. `calls` lets a test tell a callback that ran once from one
// that never ran or ran twice, which the other fields alone would not show.
struct ReadResult
{
    int calls = 0;
    std::optional<QVariantMap> data;
    QDateTime date;
    platform::Error error;
};

class VLQSSettingsLegacyManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_manager = std::make_shared<VLQSSettingsLegacyManager>();
        m_manager->setTheFileURL(url(QStringLiteral("Settings.quillspinner")));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // The callback fills a local by reference and the result is returned straight away, so this
    // works only while readDataThen calls back before it returns. A later callback would write to
    // a dead object.
    ReadResult read()
    {
        ReadResult result;
        m_manager->readDataThen(
            [&](const std::optional<QVariantMap> &data, const QDateTime &date, const platform::Error &error) {
                ++result.calls;
                result.data = data;
                result.date = date;
                result.error = error;
            });
        return result;
    }

    // Stores the bytes under the blob name at the manager's current URL, skipping the coordinated
    // path that writeData takes. A null error means success; `dates` receives what the write
    // recorded.
    platform::Error write(const QByteArray &bytes, VLQSSettingsFileManager::ModDates *dates)
    {
        return m_manager->actuallyWriteData(
            {{kVLQSV4BlobName, bytes}}, m_manager->theFileURL(), m_manager.get(), std::nullopt, dates);
    }

    QTemporaryDir m_dir;
    std::shared_ptr<VLQSSettingsLegacyManager> m_manager;
};

TEST_F(VLQSSettingsLegacyManagerTest, WritesTheWholeFileNewOrOverAnOldOneAndPlistlibReadsIt)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    const QString file = path(QStringLiteral("Settings.quillspinner"));
    // The non-ASCII letter makes a wrong text encoding show up in the plistlib check below.
    const QVariantMap settings {{QStringLiteral("groupsQS5"), QVariantList {QStringLiteral("Ä group")}}};
    const QByteArray bytes = platform::PropertyList::writeXml(settings);
    VLQSSettingsFileManager::ModDates dates;
    ASSERT_TRUE(write(bytes, &dates).isNull());
    EXPECT_EQ(contentsOf(file), bytes);
    // The bytes go in under the blob name, but the single date comes back under the index name.
    EXPECT_EQ(dates.keys(), QStringList {kVLQSIndexName});
    EXPECT_EQ(dates.value(kVLQSIndexName), VLQSSettingsLegacyManager::modDateFromURL(QUrl::fromLocalFile(file)));

    const qstest::ProcessResult run = qstest::runPython(
        QStringLiteral("import plistlib, sys\nprint(plistlib.load(open(sys.argv[1], 'rb'))['groupsQS5'][0])"), {},
        {file});
    ASSERT_TRUE(run.ok()) << run.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(run.out).trimmed(), QStringLiteral("Ä group"));

    // Over an existing file: replaced whole (a new inode, never a half-written old one), the date read back from disk.
    const quint64 before = inodeOf(file);
    // Without this the entry of the first write could satisfy the date check below.
    dates.clear();
    // These 7 bytes are fewer than the XML already there, so an overwrite in place without
    // truncation would leave a tail of the old file.
    ASSERT_TRUE(write("shorter", &dates).isNull());
    EXPECT_EQ(contentsOf(file), QByteArray("shorter"));
    EXPECT_NE(inodeOf(file), before);
    EXPECT_EQ(dates.value(kVLQSIndexName), VLQSSettingsLegacyManager::modDateFromURL(QUrl::fromLocalFile(file)));

    // Nothing to write is refused and leaves the file alone.
    const int failures = platform::Assertion::failureCount();
    // An empty map has no blob to write. The refusal shows twice: as a returned error and as
    // exactly one more assertion failure.
    EXPECT_FALSE(m_manager->actuallyWriteData({}, m_manager->theFileURL(), nullptr, std::nullopt, nullptr).isNull());
    EXPECT_EQ(platform::Assertion::failureCount(), failures + 1);
    EXPECT_EQ(contentsOf(file), QByteArray("shorter"));
}

TEST_F(VLQSSettingsLegacyManagerTest, ACoordinatedWriteRecordsTheFileDate)
{
    // Starts invalid, so the check below also fails when the success callback never ran.
    QDateTime reported;
    m_manager->writeData(
        {{kVLQSV4BlobName, QByteArray("abc")}}, std::nullopt, [&](const QDateTime &date) { reported = date; },
        [](const platform::Error &) { FAIL(); });
    ASSERT_TRUE(reported.isValid());
    ASSERT_TRUE(m_manager->lastKnownModDates().has_value());
    EXPECT_EQ(m_manager->lastKnownModDates()->value(kVLQSIndexName), reported);
}

TEST_F(VLQSSettingsLegacyManagerTest, ReadsTheFileOrOneLinkToIt)
{
    writeFile(path(QStringLiteral("Real.quillspinner")), "contents");
    const QStringList places {QStringLiteral("Real.quillspinner"), QStringLiteral("Link.quillspinner")};
    // Link.quillspinner points straight at the real file, a single hop, which the manager follows.
    ASSERT_TRUE(QFile::link(path(places[0]), path(places[1])));
    for (const QString &place : places) {
        m_manager->setTheFileURL(url(place));
        // Forgets the dates of the previous round, so that the dates checked below can only come
        // from this read.
        m_manager->setLastKnownModDates(std::nullopt);
        const ReadResult result = read();
        EXPECT_EQ(result.calls, 1);
        ASSERT_TRUE(result.error.isNull()) << result.error.description().toStdString();
        ASSERT_TRUE(result.data.has_value());
        // Reading delivers a shared FileWrapper under the blob name, whereas writing took plain
        // bytes under the same key.
        const auto wrapper = result.data->value(kVLQSV4BlobName).value<std::shared_ptr<platform::FileWrapper>>();
        ASSERT_TRUE(wrapper);
        EXPECT_EQ(wrapper->regularFileContents(), QByteArray("contents"));
        EXPECT_TRUE(result.date.isValid());
        ASSERT_TRUE(m_manager->lastKnownModDates().has_value());
        EXPECT_EQ(m_manager->lastKnownModDates()->value(kVLQSIndexName), result.date);
    }
}

TEST_F(VLQSSettingsLegacyManagerTest, ReadFailures)
{
    QDir().mkpath(path(QStringLiteral("Folder.quillspinner")));
    writeFile(path(QStringLiteral("Real")), "x");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("Real")), path(QStringLiteral("Link1"))));
    // Link2 leads to Link1, which leads to Real. That is two hops, one more than the manager
    // follows, even though a regular file lies at the end.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("Link1")), path(QStringLiteral("Link2"))));
    const struct
    {
        QString name;
        qint64 code;
        // A null string means that the description is not checked for this case.
        QString desc;
    } cases[] = {
        {QStringLiteral("Folder.quillspinner"), 6, QStringLiteral("Not a regular file.")},
        {QStringLiteral("Link2"), 7, QString()},
        {QStringLiteral("Missing"), 3, QStringLiteral("No file found.")},
    };
    for (const auto &c : cases) {
        m_manager->setTheFileURL(url(c.name));
        const ReadResult result = read();
        EXPECT_EQ(result.calls, 1) << c.name.toStdString();
        EXPECT_FALSE(result.data.has_value()) << c.name.toStdString();
        EXPECT_EQ(result.error.code(), c.code) << c.name.toStdString();
        if (!c.desc.isNull()) {
            EXPECT_PRED2(hasDesc, result.error, c.desc) << c.name.toStdString();
        }
        // The error names the path the manager was given, so for Link2 it is the link itself and
        // not Link1 or Real.
        EXPECT_EQ(result.error.userInfo().value(platform::Error::FilePathKey), path(c.name)) << c.name.toStdString();
    }
}

TEST_F(VLQSSettingsLegacyManagerTest, MovingOrCopyingOntoAnExistingFileReplacesIt)
{
    // Both files are written anew each round, because the first round's move takes the source away
    // and leaves the destination changed.
    for (const bool copy : {false, true}) {
        writeFile(path(QStringLiteral("Settings.quillspinner")), "settings");
        writeFile(path(QStringLiteral("Dest.quillspinner")), "old");
        m_manager->setTheFileURL(url(QStringLiteral("Settings.quillspinner")));
        const platform::Error error = m_manager->moveSettingsTo(url(QStringLiteral("Dest.quillspinner")), copy);
        EXPECT_TRUE(error.isNull()) << copy << error.description().toStdString();
        EXPECT_EQ(contentsOf(path(QStringLiteral("Dest.quillspinner"))), QByteArray("settings")) << copy;
        // The source survives a copy and is gone after a move, so its existence must equal `copy`.
        EXPECT_EQ(QFile::exists(path(QStringLiteral("Settings.quillspinner"))), copy);
        EXPECT_EQ(m_manager->theFileURL(), url(QStringLiteral("Dest.quillspinner"))) << copy;
        // "settings" is 8 bytes long, so the size must be at least that; the check allows a larger
        // figure.
        EXPECT_GE(m_manager->settingsSize(), 8) << copy;
    }
}

TEST_F(VLQSSettingsLegacyManagerTest, MovingWithoutACurrentFileOnlyRepointsTheManager)
{
    // Copying a file that does not exist yet, or having no file at all: the manager points at the destination.
    m_manager->setTheFileURL(url(QStringLiteral("Missing.quillspinner")));
    // With `copy` true a missing source is no failure; with false, at the end of this test, it is.
    EXPECT_TRUE(m_manager->moveSettingsTo(url(QStringLiteral("A.quillspinner")), true).isNull());
    EXPECT_EQ(m_manager->theFileURL(), url(QStringLiteral("A.quillspinner")));
    m_manager->setTheFileURL({});
    EXPECT_TRUE(m_manager->moveSettingsTo(url(QStringLiteral("B.quillspinner")), false).isNull());
    EXPECT_EQ(m_manager->theFileURL(), url(QStringLiteral("B.quillspinner")));
    // B.quillspinner was never created, and a missing file counts as size 0.
    EXPECT_EQ(m_manager->settingsSize(), 0);

    // A move of a missing file is a failure that leaves the manager where it was.
    m_manager->setTheFileURL(url(QStringLiteral("Missing.quillspinner")));
    const platform::Error error = m_manager->moveSettingsTo(url(QStringLiteral("C.quillspinner")), false);
    EXPECT_EQ(error.code(), 1);
    EXPECT_PRED2(hasDesc, error, QStringLiteral("Failed to move settings"));
    EXPECT_EQ(m_manager->theFileURL(), url(QStringLiteral("Missing.quillspinner")));
}

} // namespace
