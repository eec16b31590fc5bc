/*
 * Combines a text field with a cancel button and reports both to one SearchBarDelegate. Editing
 * questions and the Return key arrive through FieldDelegate, text changes through the field's
 * EditingChanged target, and cancel through the button's click. Each path fetches the bar's
 * delegate at the time of the event, so it can be set or replaced after construction. A call is
 * made only if the delegate says it implements it.
 */
#include "Platform/UI/views/SearchBar.h"

#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextFieldDelegate.h"
#include "Platform/UI/views/SearchBarDelegate.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

namespace ui {

namespace {

// A magnifying glass in the text colour; themes without an "edit-find" icon are common on bare desktops.
QIcon searchIcon(const QColor &color)
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("edit-find"));
    if (!themed.isNull())
        return themed;
    // Without a theme icon, a 16-pixel glass is drawn: a circle, and a handle from its lower right
    // edge to near the corner.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6));
    painter.drawEllipse(QRectF(2, 2, 8.5, 8.5));
    painter.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
    return QIcon(pixmap);
}

} // namespace

// Passes the field's calls on as the bar's.
class SearchBar::FieldDelegate : public TextFieldDelegate
{
public:
    // Keeps a plain reference to the bar, so it must not be called after the bar is gone.
    explicit FieldDelegate(SearchBar &bar)
        : m_bar(bar)
    { }

    bool shouldBeginEditing(TextField &) override
    {
        const auto d = m_bar.delegate();
        // Editing may begin unless a delegate that implements the call refuses; no delegate, or
        // one without the call, means yes. shouldEndEditing and shouldChangeCharacters follow the
        // same rule.
        return !d || !d->implements(SearchBarDelegate::Call::ShouldBeginEditing) || d->shouldBeginEditing(m_bar);
    }
    void didBeginEditing(TextField &) override
    {
        // The local copy is tested and then used, so the check and the call concern the same
        // delegate.
        if (const auto d = m_bar.delegate(); d && d->implements(SearchBarDelegate::Call::TextDidBeginEditing))
            d->textDidBeginEditing(m_bar);
    }
    bool shouldEndEditing(TextField &) override
    {
        const auto d = m_bar.delegate();
        return !d || !d->implements(SearchBarDelegate::Call::ShouldEndEditing) || d->shouldEndEditing(m_bar);
    }
    void didEndEditing(TextField &) override
    {
        if (const auto d = m_bar.delegate(); d && d->implements(SearchBarDelegate::Call::TextDidEndEditing))
            d->textDidEndEditing(m_bar);
    }
    bool shouldChangeCharacters(TextField &, const platform::Range &range, const QString &string) override
    {
        const auto d = m_bar.delegate();
        // Range and replacement are handed on unchanged, before the edit is made, so a refusal
        // keeps the old text.
        return !d || !d->implements(SearchBarDelegate::Call::ShouldChangeText)
            || d->shouldChangeText(m_bar, range, string);
    }
    bool shouldReturn(TextField &) override
    {
        // Return in the field counts as the search button. The answer is true whatever the
        // delegate does, as searchButtonClicked gives nothing back.
        if (const auto d = m_bar.delegate(); d && d->implements(SearchBarDelegate::Call::SearchButtonClicked))
            d->searchButtonClicked(m_bar);
        return true;
    }

private:
    SearchBar &m_bar;
};

SearchBar::SearchBar(QWidget *parent)
    : QWidget(parent)
    , m_fieldDelegate(std::make_shared<FieldDelegate>(*this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    m_field = new TextField(this);
    m_field->setAllowsMarkedText(false);
    m_field->setClearButtonMode(TextField::ClearButtonMode::WhileEditing);
    m_field->setBorderStyle(TextField::BorderStyle::RoundedRect);
    // The placeholder colour matters only to the drawn icon; a theme icon keeps its own colours.
    m_field->addAction(searchIcon(palette().color(QPalette::PlaceholderText)), QLineEdit::LeadingPosition);
    m_field->setPlaceholder(tr("Search"));
    m_field->setDelegate(m_fieldDelegate);
    // Passes the field's text as it stands after the edit, unlike shouldChangeText, which is asked
    // beforehand.
    m_field->addTarget(TextField::Event::EditingChanged, [this] {
        if (const auto d = delegate(); d && d->implements(SearchBarDelegate::Call::TextDidChange))
            d->textDidChange(*this, m_field->text());
    });
    // The stretch gives the field all spare width, including the cancel button's place while that
    // is hidden.
    layout->addWidget(m_field, 1);
    m_cancel = new QToolButton(this);
    m_cancel->setText(tr("Cancel"));
    m_cancel->setAutoRaise(true);
    m_cancel->setVisible(false);
    // The click is only reported: clearing the text, ending the editing or hiding the button is
    // left to the delegate.
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        if (const auto d = delegate(); d && d->implements(SearchBarDelegate::Call::CancelButtonClicked))
            d->cancelButtonClicked(*this);
    });
    layout->addWidget(m_cancel);
}

SearchBar::~SearchBar() = default;

QString SearchBar::text() const
{
    return m_field->text();
}

void SearchBar::setText(const QString &text)
{
    m_field->setText(text);
}

QString SearchBar::placeholder() const
{
    return m_field->placeholder();
}

void SearchBar::setPlaceholder(const QString &text)
{
    m_field->setPlaceholder(text);
}

void SearchBar::setShowsCancelButton(bool shows)
{
    // The wish is stored apart from the widget, whose isVisible stays false as long as the bar
    // itself is not shown.
    m_showsCancelButton = shows;
    m_cancel->setVisible(shows);
}

} // namespace ui
