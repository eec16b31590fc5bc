#pragma once

#include "Platform/UI/text/TextViewDelegate.h"

#include <memory>

// Tablets: stands between a formatted text view and its real delegate. Passes the delegate calls on and closes the
// open popovers, sheets and alerts when the user types or moves the selection, so a popover stays open only while
// the user leaves the text alone; the view's own changes (format changes, its own selection) close nothing.
// Main thread only.
class VLQSPassThruTVDelegate : public ui::TextViewDelegate
{
public:
    std::shared_ptr<ui::TextViewDelegate> trueDelegate() const { return m_trueDelegate.lock(); }
    void setTrueDelegate(std::weak_ptr<ui::TextViewDelegate> delegate) { m_trueDelegate = std::move(delegate); }

    bool implements(Call call) const override;
    bool shouldBeginEditing(ui::TextView &view) override;
    void didBeginEditing(ui::TextView &view) override;
    bool shouldEndEditing(ui::TextView &view) override;
    void didEndEditing(ui::TextView &view) override;
    bool shouldChangeText(ui::TextView &view, const platform::Range &range, const QString &text) override;
    void didChange(ui::TextView &view) override;
    void didChangeSelection(ui::TextView &view) override;

private:
    // The true delegate when it answers the call.
    std::shared_ptr<ui::TextViewDelegate> answering(Call call) const;
    static void dismissAllLater();

    std::weak_ptr<ui::TextViewDelegate> m_trueDelegate;
};
