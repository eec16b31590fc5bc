#pragma once

#include "Platform/Foundation/Text/Range.h"

#include <QString>

#include <optional>

namespace ui {

// A place in a text input: a UTF-16 offset from the start.
struct TextPosition
{
    qsizetype offset = 0;
    bool operator==(const TextPosition &) const = default;
};

// Two places in a text input, start never after end.
struct TextRange
{
    TextPosition start;
    TextPosition end;

    bool isEmpty() const { return start == end; }
    platform::Range range() const { return {start.offset, end.offset - start.offset}; }
    static TextRange fromRange(const platform::Range &range)
    {
        return {{range.location}, {range.location + range.length}};
    }
    bool operator==(const TextRange &) const = default;
};

// Keyboard settings a text input keeps for its callers; the desktop's hardware keyboard uses none of them.
struct TextInputTraits
{
    enum class Autocapitalization { None, Words, Sentences, AllCharacters };
    enum class Keyboard { Default, Ascii, NumbersAndPunctuation, Url, NumberPad, Email, WebSearch };
    enum class ReturnKey { Default, Go, Next, Search, Send, Done };

    Autocapitalization autocapitalization = Autocapitalization::Sentences;
    bool autocorrection = true;
    bool spellChecking = true;
    Keyboard keyboard = Keyboard::Default;
    ReturnKey returnKey = ReturnKey::Default;
    bool enablesReturnKeyAutomatically = false;
    bool secureTextEntry = false;
};

// What text views and fields share for code that works on any of them (the fill-in code accepts "any text input").
// Offsets are UTF-16 units.
class TextInput
{
public:
    virtual ~TextInput();

    virtual QString text() const = 0;

    TextPosition beginningOfDocument() const { return {0}; }
    TextPosition endOfDocument() const { return {text().size()}; }
    // None when the result would leave the text.
    std::optional<TextPosition> position(TextPosition from, qsizetype offset) const;
    // None when either end lies outside the text; the ends are ordered.
    std::optional<TextRange> textRange(TextPosition from, TextPosition to) const;
    qsizetype offset(TextPosition from, TextPosition to) const { return to.offset - from.offset; }
    QString textInRange(const TextRange &range) const;

    virtual std::optional<TextRange> selectedTextRange() const = 0;
    virtual void setSelectedTextRange(const TextRange &range) = 0;
    // None while no composition is open.
    virtual std::optional<TextRange> markedTextRange() const = 0;
    // A programmatic change: never asks the delegate; one undo step of its own.
    virtual void replaceRange(const TextRange &range, const QString &text) = 0;
    // Replaces the marked text or else the selection, as a programmatic change.
    virtual void insertText(const QString &text) = 0;

    // Typed text that must not be shown or written anywhere (passwords).
    virtual bool isSecureTextEntry() const { return m_traits.secureTextEntry; }
    TextInputTraits &traits() { return m_traits; }
    const TextInputTraits &traits() const { return m_traits; }

private:
    TextInputTraits m_traits;
};

} // namespace ui
