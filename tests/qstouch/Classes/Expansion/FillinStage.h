#pragma once

// The application's delegate with a library of the test's snippets, a private pasteboard folder and a recorder of
// the one outcome each fill-in must answer.

#include "tests/ScopedEnvironment.h"
#include "tests/qstouch/Classes/Shell/AppDelegateStage.h"

#include "qstouch/Classes/Expansion/VLQSFillinViewController.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/FakeWebView.h"
#include "Platform/UI/Testing/Session.h"
#include "tests/support/StoreLibrary.h"

#include <QTemporaryDir>
#include <QUuid>

#include <optional>

namespace qstest {

struct FillinOutcomes
{
    struct Success
    {
        std::optional<QVariantMap> result;
        bool cancelled = false;
    };
    QList<Success> successes;
    QList<platform::Error> errors;

    int count() const { return int(successes.size() + errors.size()); }
    platform::XCallbackSuccess success()
    {
        return [this](const std::optional<QVariantMap> &result, bool cancelled) {
            successes.append({result, cancelled});
        };
    }
    platform::XCallbackFailure failure()
    {
        return [this](const platform::Error &error) { errors.append(error); };
    }
};

class FillinStage
{
public:
    explicit FillinStage(platform::Device::InterfaceIdiom idiom = platform::Device::InterfaceIdiom::Tablet)
        : environment({{"XDG_RUNTIME_DIR", runtime.path().toUtf8()}, {"XDG_DATA_HOME", data.path().toUtf8()}})
        , stage(idiom)
    {
        stage.session.window().setRootViewController(stage.navigation);
        platform::Pasteboard::general().clear();
        // A group list on screen loads the library: that load ends before the test puts in its own snippets.
        bool loaded = false;
        stage.delegate->ensureSettingsLoadedBefore([&loaded](const platform::Error &) { loaded = true; }, true);
        EXPECT_TRUE(qstest::waitUntil([&] { return loaded; }));
        ui::testing::pumpMainQueue();
    }
    ~FillinStage() { ui::testing::pumpMainQueue(); }
    FillinStage(const FillinStage &) = delete;
    FillinStage &operator=(const FillinStage &) = delete;

    // One group of snippets, the library marked loaded; answers the snippets' UIDs in order.
    QStringList install(const QStringList &texts)
    {
        QStringList uids;
        auto group = VLQSSnippetGroup::create();
        int index = 0;
        for (const QString &text : texts) {
            auto snippet = VLQSSnippet::create();
            snippet->setAbbreviation(QStringLiteral("fx%1").arg(++index));
            snippet->setUuidString(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
            snippet->setPlainSnippetReplacement(text);
            snippet->setGroup(group);
            group->addSnippet(snippet);
            uids.append(snippet->uuidString());
        }
        qstest::installLibrary(*VLQSSnippetsController::snippetsController(), {group});
        return uids;
    }

    void request(const QVariantMap &parameters)
    {
        stage.delegate->presentFillinWithParameters(parameters, outcomes.success(), outcomes.failure());
        ui::testing::pumpMainQueue();
    }

    // The fill-in screen on top, or null.
    static VLQSFillinViewController *screen()
    {
        return dynamic_cast<VLQSFillinViewController *>(ui::testing::topScreen());
    }
    static ui::FakeWebView *page()
    {
        const auto views = ui::FakeWebView::instances();
        return views.isEmpty() ? nullptr : views.last();
    }
    // The page's submission, as its form would post it.
    static bool submit(const QString &url)
    {
        const bool loaded = page()->simulateNavigation(QUrl(url), ui::WebNavigationType::FormSubmitted);
        ui::testing::pumpMainQueue();
        return loaded;
    }

    QTemporaryDir runtime;
    QTemporaryDir data;
    ScopedEnvironment environment;
    AppDelegateStage stage;
    FillinOutcomes outcomes;
};

} // namespace qstest
