#pragma once

#include "Platform/Foundation/Text/Range.h"

#include <QString>

namespace ui {

class TextView;

// What a text view asks and tells; every call has the platform's default answer.
class TextViewDelegate
{
public:
    enum class Call {
        ShouldBeginEditing,
        DidBeginEditing,
        ShouldEndEditing,
        DidEndEditing,
        ShouldChangeText,
        DidChange,
        DidChangeSelection
    };

    virtual ~TextViewDelegate() = default;

    // The view calls only what the delegate implements (forwarding delegates answer for the next one).
    virtual bool implements(Call call) const
    {
        Q_UNUSED(call);
        return true;
    }
    virtual bool shouldBeginEditing(TextView &view)
    {
        Q_UNUSED(view);
        return true;
    }
    virtual void didBeginEditing(TextView &view) { Q_UNUSED(view); }
    virtual bool shouldEndEditing(TextView &view)
    {
        Q_UNUSED(view);
        return true;
    }
    virtual void didEndEditing(TextView &view) { Q_UNUSED(view); }
    // Asked for every user edit before it applies; the view may be changed inside the call.
    virtual bool shouldChangeText(TextView &view, const platform::Range &range, const QString &text)
    {
        Q_UNUSED(view);
        Q_UNUSED(range);
        Q_UNUSED(text);
        return true;
    }
    virtual void didChange(TextView &view) { Q_UNUSED(view); }
    virtual void didChangeSelection(TextView &view) { Q_UNUSED(view); }
};

} // namespace ui
