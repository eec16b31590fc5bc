#pragma once

#include <QList>
#include <QString>

class VLQSSnippet;

// A search over snippets: any of the clauses holds when every one of its terms does. A term asks whether a field
// of the snippet contains a text, ignoring case and diacritics.
class VLQSSnippetPredicate
{
public:
    enum class Field { Abbreviation, PlainText, Label, PlainSnippetReplacementWithSimplifications };
    struct Term
    {
        Field field;
        QString text;
        bool operator==(const Term &) const = default;
    };
    using Clause = QList<Term>; // all of these

    explicit VLQSSnippetPredicate(QList<Clause> anyOf);

    const QList<Clause> &clauses() const { return m_clauses; }
    // The snippet's text that a term of `field` searches.
    static QString fieldValue(Field field, const VLQSSnippet &snippet);
    bool evaluate(const VLQSSnippet &snippet) const;

    bool operator==(const VLQSSnippetPredicate &) const = default;

private:
    QList<Clause> m_clauses;
};
