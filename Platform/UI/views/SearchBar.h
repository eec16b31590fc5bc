#pragma once

#include <QWidget>

#include <memory>

class QToolButton;

namespace ui {

class SearchBarDelegate;
class TextField;

// A search field with a search icon and a Cancel button. Its field takes no marked text: a composition goes in
// only when committed, because searches react to each change.
class SearchBar : public QWidget
{
    Q_OBJECT
public:
    explicit SearchBar(QWidget *parent = nullptr);
    ~SearchBar() override;

    void setDelegate(std::weak_ptr<SearchBarDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<SearchBarDelegate> delegate() const { return m_delegate.lock(); }

    QString text() const;
    // Programmatic: asks nothing and reports nothing.
    void setText(const QString &text);
    QString placeholder() const;
    void setPlaceholder(const QString &text);
    bool showsCancelButton() const { return m_showsCancelButton; }
    void setShowsCancelButton(bool shows);

    // The field is the responder that takes focus and keys.
    TextField *textField() const { return m_field; }
    QToolButton *cancelButton() const { return m_cancel; }

private:
    class FieldDelegate;

    std::weak_ptr<SearchBarDelegate> m_delegate;
    std::shared_ptr<FieldDelegate> m_fieldDelegate;
    TextField *m_field = nullptr;
    QToolButton *m_cancel = nullptr;
    bool m_showsCancelButton = false;
};

} // namespace ui
