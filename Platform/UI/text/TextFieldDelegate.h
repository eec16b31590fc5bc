#pragma once

#include "Platform/Foundation/Text/Range.h"

#include <QString>

namespace ui {

class TextField;

// What a text field asks and tells; every call has the platform's default answer.
class TextFieldDelegate
{
public:
    enum class Call {
        ShouldBeginEditing,
        DidBeginEditing,
        ShouldEndEditing,
        DidEndEditing,
        ShouldChangeCharacters,
        ShouldClear,
        ShouldReturn
    };

    virtual ~TextFieldDelegate() = default;

    virtual bool implements(Call call) const
    {
        Q_UNUSED(call);
        return true;
    }
    virtual bool shouldBeginEditing(TextField &field)
    {
        Q_UNUSED(field);
        return true;
    }
    virtual void didBeginEditing(TextField &field) { Q_UNUSED(field); }
    virtual bool shouldEndEditing(TextField &field)
    {
        Q_UNUSED(field);
        return true;
    }
    virtual void didEndEditing(TextField &field) { Q_UNUSED(field); }
    // Asked for every user edit before it applies; the field may be changed inside the call.
    virtual bool shouldChangeCharacters(TextField &field, const platform::Range &range, const QString &string)
    {
        Q_UNUSED(field);
        Q_UNUSED(range);
        Q_UNUSED(string);
        return true;
    }
    virtual bool shouldClear(TextField &field)
    {
        Q_UNUSED(field);
        return true;
    }
    virtual bool shouldReturn(TextField &field)
    {
        Q_UNUSED(field);
        return true;
    }
};

} // namespace ui
