/*
 * Drives the activity sheet through copying to the pasteboard and saving to a file, and checks
 * both the data produced and the completion report. The tests get their sheets from the fixture,
 * which logs reports as an activity type and a completed flag. A sheet can be told to perform an
 * activity directly, or be presented and clicked; in the second case, and for the save dialog, the
 * main queue is pumped before the report is expected.
 */
#include "Platform/UI/presentation/ActivitySheet.h"

#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/kernel/Window.h"

#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using platform::Pasteboard;
using ui::ActivityItem;
using ui::ActivitySheet;
using ui::testing::pumpMainQueue;

namespace {

// The range {0, 7} underlines "Tschüss", seven characters, and leaves the emoji plain; the umlaut
// and the emoji show whether non-ASCII text survives.
platform::AttributedString boldText()
{
    platform::AttributedString text(QStringLiteral("Tschüss 👋"));
    text.addAttribute(platform::AttributeName::UnderlineStyle, 1, {0, 7});
    return text;
}

// Answers per activity, as the snippet text provider does.
class PerActivitySource : public ui::ActivityItemSource
{
public:
    // Must not end up on the pasteboard: copying has to ask item() for its own text.
    ActivityItem placeholderItem() const override { return QStringLiteral("placeholder"); }
    std::optional<ActivityItem> item(const QString &type) const override
    {
        if (type == ui::kActivityCopy)
            return ActivityItem(QStringLiteral("for copying"));
        return std::nullopt;
    }
};

class ActivitySheetTest : public ::testing::Test
{
protected:
    // The reporting closure refers to this fixture, so a sheet must not report after the test is
    // over.
    std::shared_ptr<ActivitySheet> sheet(QList<ActivityItem> items)
    {
        auto made = std::make_shared<ActivitySheet>(std::move(items));
        made->setOnComplete([this](const QString &type, bool completed) { reports.append({type, completed}); });
        return made;
    }

    ui::testing::Session session;
    QList<std::pair<QString, bool>> reports;
};

TEST_F(ActivitySheetTest, CopyPutsOneItemWithTheRepresentationsOfItsKind)
{
    struct Case
    {
        const char *name;
        ActivityItem item;
        // In key order, since QVariantMap::keys() returns its keys sorted and the lists are
        // compared as they stand.
        QStringList types;
        QString plain;
    };
    const QList<Case> cases {
        {"plain", ActivityItem(QStringLiteral("a\r\nb")), {Pasteboard::PlainTextType}, QStringLiteral("a\r\nb")},
        {"attributed", ActivityItem(boldText()), {Pasteboard::HtmlType, Pasteboard::PlainTextType, Pasteboard::RtfType},
            QStringLiteral("Tschüss 👋")},
        {"html", ActivityItem::html(QStringLiteral("<p>Hi <b>there</b></p>")),
            {Pasteboard::HtmlType, Pasteboard::PlainTextType}, QStringLiteral("Hi there")},
        {"source", ActivityItem(std::make_shared<PerActivitySource>()), {Pasteboard::PlainTextType},
            QStringLiteral("for copying")},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Pasteboard::general().clear();
        reports.clear();
        // Performed without being presented, and the pasteboard and the report are read with no
        // pumping in between, so copying has to finish inside this call.
        sheet({test.item})->perform(ui::kActivityCopy);
        const QVariantMap item = Pasteboard::general().item();
        EXPECT_EQ(item.keys(), test.types);
        EXPECT_EQ(Pasteboard::general().string(), test.plain);
        if (item.contains(Pasteboard::RtfType)) {
            EXPECT_TRUE(item.value(Pasteboard::RtfType).toByteArray().startsWith("{\\rtf1"));
        }
        // The umlaut has to appear in the HTML as itself, not as a character reference.
        if (test.item.kind() == ActivityItem::Kind::AttributedText) {
            EXPECT_TRUE(item.value(Pasteboard::HtmlType).toString().contains(QStringLiteral("Tschüss")));
        }
        EXPECT_EQ(reports, (QList<std::pair<QString, bool>> {{ui::kActivityCopy, true}}));
    }
}

TEST_F(ActivitySheetTest, PickingFromThePresentedSheetDismissesItThenReports)
{
    auto root = std::make_shared<ui::ViewController>();
    session.window().setRootViewController(root);
    const auto shown = sheet({ActivityItem(QStringLiteral("x"))});
    // Leaving out mail leaves the copy and save activities, in that order.
    shown->setExcludedActivityTypes({ui::kActivityMail});
    EXPECT_EQ(shown->activityTypes(), QStringList({ui::kActivityCopy, ui::kActivitySaveToFile}));
    root->present(shown, false);
    pumpMainQueue();

    QPushButton *copyButton = nullptr;
    for (QPushButton *button : shown->view()->findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Copy"))
            copyButton = button;
    ASSERT_NE(copyButton, nullptr);
    QTest::mouseClick(copyButton, Qt::LeftButton);
    EXPECT_TRUE(reports.isEmpty()); // after the dismissal, on a later turn
    pumpMainQueue();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(reports, (QList<std::pair<QString, bool>> {{ui::kActivityCopy, true}}));
    EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("x"));

    reports.clear();
    const auto cancelled = sheet({ActivityItem(QStringLiteral("y"))});
    root->present(cancelled, false);
    pumpMainQueue();
    // Closing the sheet without a choice still reports once, with an empty activity type and
    // false.
    cancelled->cancel();
    pumpMainQueue();
    EXPECT_EQ(reports, (QList<std::pair<QString, bool>> {{QString(), false}}));
}

// The name's suffix decides the format, regardless of case: c.HTML is written as HTML under its
// own name. A name without a suffix takes format and suffix from the chosen filter, so "d" becomes
// d.rtf. Text, RTF and HTML are told apart by their opening bytes.
TEST_F(ActivitySheetTest, SaveToFileWritesTheFormatOfTheNameOrFilter)
{
    QTemporaryDir folder;
    struct Case
    {
        QString name;
        QString filter; // empty: the dialog's default
        QString written;
        QByteArray start;
    };
    const QList<Case> cases {
        {QStringLiteral("a.txt"), {}, QStringLiteral("a.txt"), "Tschüss"},
        {QStringLiteral("b.rtf"), {}, QStringLiteral("b.rtf"), "{\\rtf1"},
        {QStringLiteral("c.HTML"), {}, QStringLiteral("c.HTML"), "<!DOCTYPE"},
        {QStringLiteral("d"), QStringLiteral("Rich text (*.rtf)"), QStringLiteral("d.rtf"), "{\\rtf1"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        reports.clear();
        const auto saving = sheet({ActivityItem(boldText())});
        // Returns with the dialog open, so the test can fill it in before accepting.
        saving->perform(ui::kActivitySaveToFile);
        QFileDialog *dialog = saving->saveDialog();
        ASSERT_NE(dialog, nullptr);
        if (!test.filter.isEmpty())
            dialog->selectNameFilter(test.filter);
        dialog->selectFile(folder.filePath(test.name));
        static_cast<QDialog *>(dialog)->accept(); // the file dialog's own is protected
        pumpMainQueue();
        QFile file(folder.filePath(test.written));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().startsWith(test.start));
        EXPECT_EQ(reports, (QList<std::pair<QString, bool>> {{ui::kActivitySaveToFile, true}}));
    }

    // Cancelled, or a folder that is not there: nothing written, not completed.
    for (const bool cancel : {true, false}) {
        reports.clear();
        const auto saving = sheet({ActivityItem(QStringLiteral("text"))});
        saving->perform(ui::kActivitySaveToFile);
        QFileDialog *dialog = saving->saveDialog();
        ASSERT_NE(dialog, nullptr);
        if (cancel) {
            dialog->reject();
        } else {
            // The folder "missing" is not created, so the dialog is accepted but the file cannot
            // be opened for writing.
            dialog->selectFile(folder.filePath(QStringLiteral("missing/e.txt")));
            static_cast<QDialog *>(dialog)->accept(); // the file dialog's own is protected
        }
        pumpMainQueue();
        // Unlike a cancelled sheet, a failed or abandoned save still names its activity.
        EXPECT_EQ(reports, (QList<std::pair<QString, bool>> {{ui::kActivitySaveToFile, false}}));
    }
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("missing/e.txt"))));
}

} // namespace
