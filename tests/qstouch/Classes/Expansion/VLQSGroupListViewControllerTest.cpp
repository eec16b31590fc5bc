// The snippet insert list behind the insert menu's "Snippet" row, on the store's library, in both layouts: the
// groups, the snippet rows' titles and what they leave out, and the nested-snippet macro a row inserts.

#include "qstouch/Classes/Expansion/VLQSGroupListViewController.h"
#include "qstouch/Classes/Expansion/VLQSGenericMacroInsertViewController.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/qstouch/Classes/Expansion/InsertMenuStage.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "tests/support/StoreLibrary.h"

#include <gtest/gtest.h>

namespace {

using platform::Range;
using qstest::Idiom;
using qstest::InsertMenuStage;
using qstest::rowTitles;
using ui::testing::pumpMainQueue;

const QString kChatUID = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
const QString kQuietUID = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000002");

std::shared_ptr<VLQSSnippet> snippet(
    const QString &abbreviation, const std::optional<QString> &label, const QString &text)
{
    auto made = VLQSSnippet::create();
    made->setAbbreviation(abbreviation);
    made->setLabel(label);
    made->setPlainText(text);
    return made;
}

std::shared_ptr<VLQSSnippetGroup> group(
    const QString &uid, const QString &name, const QList<std::shared_ptr<VLQSSnippet>> &snippets)
{
    auto made = VLQSSnippetGroup::create();
    made->setValueForKey(uid, QStringLiteral("uuidString"));
    made->setName(name);
    for (const auto &s : snippets) {
        s->setGroup(made);
        made->addSnippet(s);
    }
    return made;
}

class VLQSGroupListViewControllerTest : public ::testing::TestWithParam<Idiom>
{
protected:
    VLQSGroupListViewControllerTest()
        : m_stage(GetParam())
    {
        qstest::resetStore();
    }
    ~VLQSGroupListViewControllerTest() override { qstest::resetStore(); }

    // "Chat" with its snippets in library order, then "Quiet", which does not expand on this device.
    static void installLibrary()
    {
        auto &store = qstest::store();
        const auto chat = group(kChatUID, "Chat",
            {snippet("ttyl", "talk later", "talk to you later"), snippet("brb", std::nullopt, "be right back"),
                snippet("", "no abbreviation", "never listed"), snippet("omw", "omw", "on my way"),
                snippet("wide", std::nullopt, "»for the larger screen")});
        const auto quiet = group(kQuietUID, "Quiet", {snippet("shh", std::nullopt, "quiet")});
        qstest::installLibrary(store, {chat, quiet},
            QVariantMap {{QStringLiteral("iOSNonExpandingGroups"), QVariant(QStringList {kQuietUID})}});
    }

    // The snippet insert list, opened from the menu.
    VLQSGroupListViewController &openList(const QString &text = {}, Range selection = {0, 0})
    {
        m_stage.edit(text, selection);
        EXPECT_TRUE(m_stage.openMenu());
        EXPECT_TRUE(m_stage.choose("Snippet"));
        return dynamic_cast<VLQSGroupListViewController &>(m_stage.top());
    }

    InsertMenuStage m_stage;
};

TEST_P(VLQSGroupListViewControllerTest, AnEmptyLibraryListsNothing)
{
    auto &list = openList();
    EXPECT_EQ(list.title(), "Snippet");
    EXPECT_TRUE(rowTitles(list).isEmpty());
    EXPECT_EQ(list.groupsProxy().value_or(QStringList {"(none)"}), QStringList());
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
}

TEST_P(VLQSGroupListViewControllerTest, GroupsAndTheirInsertableSnippets)
{
    installLibrary();
    auto &list = openList();
    // Groups that do not expand here are listed too.
    EXPECT_EQ(rowTitles(list), QStringList({"Chat", "Quiet"}));
    EXPECT_EQ(list.groupUIDsProxy().value_or(QStringList()), QStringList({kChatUID, kQuietUID}));
    ui::testing::saveScreenshot(QStringLiteral("insert-groups-%1.png").arg(qstest::idiomName(GetParam())));

    ASSERT_TRUE(m_stage.choose("Chat"));
    auto &page = dynamic_cast<VLQSGenericMacroInsertViewController &>(m_stage.top());
    EXPECT_EQ(page.title(), "Snippet");
    EXPECT_EQ(page.identifier(), kChatUID);
    // No row without an abbreviation; a label equal to the abbreviation shows once; "»" only on the larger screen.
    QStringList expected {"ttyl (talk later)", "brb", "omw"};
    if (GetParam() == Idiom::Tablet)
        expected.append("wide");
    EXPECT_EQ(rowTitles(page), expected);
    EXPECT_EQ(page.rowForIndexPath({0, 0})->cell()->accessibleName(), "Insert snippet ttyl");
    ui::testing::saveScreenshot(QStringLiteral("insert-snippets-%1.png").arg(qstest::idiomName(GetParam())));

    // Back to the groups with the page's own back button.
    ASSERT_TRUE(m_stage.tapMenuBarButton("Back"));
    EXPECT_EQ(&m_stage.top(), &list);
}

TEST_P(VLQSGroupListViewControllerTest, AChosenSnippetInsertsItsMacroAndClosesTheMenu)
{
    installLibrary();
    openList("see you ", {8, 0});
    ASSERT_TRUE(m_stage.choose("Chat"));
    ASSERT_TRUE(m_stage.choose("ttyl (talk later)"));
    pumpMainQueue();
    EXPECT_EQ(m_stage.textView->text(), "see you %snippet:ttyl%");
    EXPECT_EQ(m_stage.textView->selectedRange(), (Range {22, 0}));
    EXPECT_TRUE(InsertMenuStage::menuClosed()) << ui::testing::describeWindow().toStdString();

    // A snippet without a label, replacing a selection.
    openList("a XX b", {2, 2});
    ASSERT_TRUE(m_stage.choose("Chat"));
    ASSERT_TRUE(m_stage.choose("brb"));
    pumpMainQueue();
    EXPECT_EQ(m_stage.textView->text(), "a %snippet:brb% b");
    EXPECT_EQ(m_stage.textView->selectedRange(), (Range {15, 0}));
    EXPECT_TRUE(InsertMenuStage::menuClosed());
}

TEST_P(VLQSGroupListViewControllerTest, AGroupThatIsGoneGivesAnEmptyPage)
{
    installLibrary();
    auto &list = openList();
    const auto delegate = std::static_pointer_cast<VLQSGroupListViewController>(list.shared_from_this());
    auto page = std::make_shared<VLQSGenericMacroInsertViewController>(delegate, "no such group");
    page->view();
    EXPECT_TRUE(rowTitles(*page).isEmpty());

    // Removed while the list shows (a sync, say): its row opens an empty page.
    qstest::store().exclusive([] { qstest::store().setSnippetGroups({}); });
    ASSERT_TRUE(m_stage.choose("Chat"));
    EXPECT_TRUE(rowTitles(m_stage.top()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Idioms, VLQSGroupListViewControllerTest, ::testing::Values(Idiom::Tablet, Idiom::Phone),
    [](const ::testing::TestParamInfo<Idiom> &info) { return std::string(qstest::idiomName(info.param)); });

} // namespace
