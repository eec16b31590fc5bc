// The program's web views know the custom schemes as the application's do: set once before any test runs, as the
// application sets them before its first web view. The engine takes schemes only as it starts, so a suite that set
// them itself would leave them unknown whenever another suite's view started the engine first, and the fill-in
// form's submission would then fail (net::ERR_ABORTED) without the screen being asked.

#include "qstouch/Classes/Expansion/VLQSFillinViewController.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include "Platform/UI/web/WebView.h"

#include <gtest/gtest.h>

namespace {

class ApplicationSchemes : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ui::WebView::setCustomSchemes({VLQSFillinViewController::kFillScheme, VLQSDelegateController::keyReportScheme});
    }
};

[[maybe_unused]] const ::testing::Environment *const kApplicationSchemes
    = ::testing::AddGlobalTestEnvironment(new ApplicationSchemes);

} // namespace
