// Escape on a sheet, or any presentation, does what its close or Cancel button does, unless a screen or an alert
// takes the key itself.

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using ui::BarButtonItem;
using ui::KeyCommand;
using ui::ViewController;

// The left bar button a screen gets. The first three give Escape something to press;
// DisabledCancel has a button that must not react, and OnlyDone has no left button at all.
enum class Close { CrossImage, CancelItem, CrossTitle, DisabledCancel, OnlyDone };

// A sheet's screen with a field, its bar buttons of one kind, and its own Escape when asked; it records what ran.
class SheetScreen : public ViewController
{
public:
    SheetScreen(Close close, bool ownEscape)
        : m_ownEscape(ownEscape)
    {
        // The name must equal the one in keyCommands(), which is how the key finds this action. It
        // is registered in every case but bound to Escape only with m_ownEscape. It records
        // without dismissing, so the sheet stays up after it.
        registerAction(QStringLiteral("escapeViaKeyCommand"), [this](QObject *) { ran << QStringLiteral("own"); });
        // Builds a tap handler for a given name. The inner lambda copies the name, because the
        // handler runs long after the reference passed in here has ended.
        const auto record = [this](const QString &name) {
            return [this, name](const BarButtonItem &) {
                ran << name;
                dismiss(false);
            };
        };
        BarButtonItem left;
        switch (close) {
        case Close::CrossImage: {
            QPixmap cross(16, 16);
            cross.fill(Qt::gray);
            left.setImage(QIcon(cross));
            // An image carries no text, so this label is the only wording that tells the button is
            // a close button.
            left.setAccessibilityLabel(QStringLiteral("Close"));
            break;
        }
        case Close::CancelItem:
        case Close::DisabledCancel:
            left = BarButtonItem(BarButtonItem::SystemItem::Cancel);
            // The disabled button still gets its handler below, so a wrongly delivered Escape
            // would show up as "close" in the record.
            left.setEnabled(close == Close::CancelItem);
            break;
        case Close::CrossTitle:
            // The title is the multiplication sign U+00D7, not the letter x.
            left = BarButtonItem(QStringLiteral("\u00d7"));
            break;
        case Close::OnlyDone:
            break;
        }
        left.setOnTap(record(QStringLiteral("close")));
        // An untouched item is not installed, which leaves Done as the only button on the bar.
        if (close != Close::OnlyDone)
            navigationItem().setLeftBarButtonItem(left);
        BarButtonItem done(BarButtonItem::SystemItem::Done);
        done.setOnTap(record(QStringLiteral("done")));
        navigationItem().setRightBarButtonItem(done);
    }
    void loadView() override
    {
        auto *view = new QWidget;
        auto *layout = new QVBoxLayout(view);
        // Null until the view has been loaded. The view is the field's parent and deletes it, so
        // the pointer is usable only while that view lives.
        field = new QLineEdit(view);
        layout->addWidget(field);
        setView(view);
    }
    QList<KeyCommand> keyCommands() const override
    {
        // With no command of its own the screen leaves Escape to the presentation around it.
        if (!m_ownEscape)
            return {};
        return {KeyCommand(KeyCommand::kInputEscape, Qt::NoModifier, QStringLiteral("escapeViaKeyCommand"))};
    }

    QStringList ran;
    QLineEdit *field = nullptr;

private:
    bool m_ownEscape;
};

class SheetEscapeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        session.window().setRootViewController(root);
        ui::testing::pumpMainQueue();
    }

    // The screen presented in `style`, in a navigation controller with its bar unless `bare`.
    std::shared_ptr<SheetScreen> present(
        Close close, ViewController::ModalPresentationStyle style, bool bare = false, bool ownEscape = false)
    {
        auto screen = std::make_shared<SheetScreen>(close, ownEscape);
        std::shared_ptr<ViewController> sheet = screen;
        // A bare screen still has its navigation item filled in, but without a navigation
        // controller no bar displays it.
        if (!bare)
            sheet = std::make_shared<ui::NavigationController>(screen);
        sheet->setModalPresentationStyle(style);
        root->present(sheet, false);
        ui::testing::pumpMainQueue();
        // The inner screen is returned rather than the presented controller, since the record and
        // the field live there.
        return screen;
    }

    ui::testing::Session session;
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
};

TEST_F(SheetEscapeTest, EscapeTapsTheSheetsCloseOrCancelButtonOnly)
{
    using Style = ViewController::ModalPresentationStyle;
    // Each case names the button, the style and the setup, then the expected record. An empty
    // record means that Escape must find nothing to do and leave the sheet up.
    const struct
    {
        const char *name;
        Close close;
        Style style;
        bool bare;
        bool ownEscape;
        bool focusInField;
        QStringList ran;
    } cases[] = {
        {"a close image labelled Close (the tips sheet)", Close::CrossImage, Style::FormSheet, false, false, false,
            {QStringLiteral("close")}},
        {"Cancel, the caret in a field", Close::CancelItem, Style::FormSheet, false, false, true,
            {QStringLiteral("close")}},
        {"a button titled with the cross, on a page sheet", Close::CrossTitle, Style::PageSheet, false, false, false,
            {QStringLiteral("close")}},
        {"the screen's own Escape comes first", Close::CancelItem, Style::FormSheet, false, true, true,
            {QStringLiteral("own")}},
        {"Done alone is no way out", Close::OnlyDone, Style::FormSheet, false, false, false, {}},
        {"a disabled Cancel", Close::DisabledCancel, Style::FormSheet, false, false, false, {}},
        {"no bar shows the button", Close::CancelItem, Style::FormSheet, true, false, false, {}},
        {"Cancel on a full-screen presentation", Close::CancelItem, Style::FullScreen, false, false, false,
            {QStringLiteral("close")}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const auto screen = present(test.close, test.style, test.bare, test.ownEscape);
        if (test.focusInField) {
            screen->field->setFocus();
            // Checked before the key is sent: if the field had not really taken the focus, the
            // case would pass without showing that a caret leaves Escape working.
            ASSERT_TRUE(screen->field->hasFocus());
        }
        // Only the "close" handler dismisses. After "own" the key counts as handled, yet the sheet
        // remains.
        const bool closes = test.ran == QStringList {QStringLiteral("close")};

        // The returned flag tells whether the key was taken, so it must be true for both "close"
        // and "own" and false where nothing may run.
        EXPECT_EQ(ui::testing::pressKeyCommand(KeyCommand::kInputEscape, Qt::NoModifier), !test.ran.isEmpty());
        ui::testing::pumpMainQueue();
        EXPECT_EQ(screen->ran, test.ran);
        EXPECT_EQ(root->presentedViewController() == nullptr, closes) << qPrintable(ui::testing::describeWindow());
        // The root is shared by all cases, so a sheet that rightly stayed open is removed here
        // before the next case presents its own.
        if (root->presentedViewController()) {
            root->dismiss(false);
            ui::testing::pumpMainQueue();
        }
    }
}

TEST_F(SheetEscapeTest, AnAlertOverTheSheetTakesEscapeAndTheSheetStays)
{
    const auto screen = present(Close::CancelItem, ViewController::ModalPresentationStyle::FormSheet);
    bool cancelled = false;
    auto alert = ui::AlertController::make(QStringLiteral("Discard?"), QString());
    alert->addAction({QStringLiteral("Keep"), ui::AlertController::ActionStyle::Cancel,
        [&cancelled](const ui::AlertController::Action &) { cancelled = true; }});
    // The alert is presented from the screen inside the sheet, so the root presents the sheet and
    // the sheet in turn reports the alert.
    screen->present(alert, false);
    ui::testing::pumpMainQueue();

    EXPECT_TRUE(ui::testing::pressKeyCommand(KeyCommand::kInputEscape, Qt::NoModifier));
    ui::testing::pumpMainQueue();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(screen->ran.isEmpty());
    // The first Escape may take down one level only: the sheet is still presented by the root, and
    // nothing is presented over it any more.
    ASSERT_NE(root->presentedViewController(), nullptr);
    EXPECT_EQ(root->presentedViewController()->presentedViewController(), nullptr);

    // With the alert gone, Escape closes the sheet.
    EXPECT_TRUE(ui::testing::pressKeyCommand(KeyCommand::kInputEscape, Qt::NoModifier));
    ui::testing::pumpMainQueue();
    EXPECT_EQ(screen->ran, QStringList {QStringLiteral("close")});
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

} // namespace
