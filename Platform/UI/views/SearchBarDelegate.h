/*
 * Gives a search bar's owner an interface with a body for every call, so a subclass overrides just
 * those it cares about. The yes-or-no questions answer true unless overridden, and the
 * notifications do nothing. SearchBar holds its delegate by weak pointer, so something else must
 * own it.
 */
#pragma once

#include "Platform/Foundation/Text/Range.h"

#include <QString>

namespace ui {

class SearchBar;

// What a search bar asks and tells; every call has the platform's default answer.
class SearchBarDelegate
{
public:
    // One value for each virtual call below, so that implements() can be asked about a call
    // without making it. A new call needs a value here too.
    enum class Call {
        ShouldBeginEditing,
        TextDidBeginEditing,
        ShouldEndEditing,
        TextDidEndEditing,
        TextDidChange,
        ShouldChangeText,
        SearchButtonClicked,
        CancelButtonClicked,
        BookmarkButtonClicked,
        ResultsListButtonClicked,
        SelectedScopeChanged
    };

    virtual ~SearchBarDelegate() = default;

    // True even for a call the subclass leaves at its default, since nothing here can detect an
    // override. A subclass that wants to say otherwise must override this as well.
    virtual bool implements(Call call) const
    {
        Q_UNUSED(call);
        return true;
    }
    virtual bool shouldBeginEditing(SearchBar &bar)
    {
        Q_UNUSED(bar);
        return true;
    }
    virtual void textDidBeginEditing(SearchBar &bar) { Q_UNUSED(bar); }
    virtual bool shouldEndEditing(SearchBar &bar)
    {
        Q_UNUSED(bar);
        return true;
    }
    virtual void textDidEndEditing(SearchBar &bar) { Q_UNUSED(bar); }
    virtual void textDidChange(SearchBar &bar, const QString &text)
    {
        Q_UNUSED(bar);
        Q_UNUSED(text);
    }
    virtual bool shouldChangeText(SearchBar &bar, const platform::Range &range, const QString &text)
    {
        Q_UNUSED(bar);
        Q_UNUSED(range);
        Q_UNUSED(text);
        return true;
    }
    // Return in the field.
    virtual void searchButtonClicked(SearchBar &bar) { Q_UNUSED(bar); }
    virtual void cancelButtonClicked(SearchBar &bar) { Q_UNUSED(bar); }
    virtual void bookmarkButtonClicked(SearchBar &bar) { Q_UNUSED(bar); }
    virtual void resultsListButtonClicked(SearchBar &bar) { Q_UNUSED(bar); }
    virtual void selectedScopeChanged(SearchBar &bar, int scope)
    {
        Q_UNUSED(bar);
        Q_UNUSED(scope);
    }
};

} // namespace ui
