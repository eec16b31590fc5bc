/*
 * Tests a snippet against a search by reading the field that a term names and looking for the
 * term's text in it, then joining the answers as an OR over clauses of ANDed terms.
 */
#include "Common/Library/VLQSSnippetPredicate.h"

#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/Text/TextFunctions.h"

#include <algorithm>

VLQSSnippetPredicate::VLQSSnippetPredicate(QList<Clause> anyOf)
    : m_clauses(std::move(anyOf))
{ }

QString VLQSSnippetPredicate::fieldValue(Field field, const VLQSSnippet &snippet)
{
    switch (field) {
    case Field::Abbreviation:
        return snippet.abbreviation();
    case Field::PlainText:
        return snippet.plainText().value_or(QString());
    case Field::Label:
        return snippet.label();
    case Field::PlainSnippetReplacementWithSimplifications:
        // Reading the display form may only fill the snippet's cache of its formatted text.
        return const_cast<VLQSSnippet &>(snippet).plainSnippetReplacementWithSimplifications();
    }
    return {};
}

bool VLQSSnippetPredicate::evaluate(const VLQSSnippet &snippet) const
{
    const auto holds = [&snippet](const Term &term) {
        return platform::TextFunctions::containsIgnoringCaseAndDiacritics(fieldValue(term.field, snippet), term.text);
    };
    // Testing stops at the first clause that holds. A search without clauses matches nothing,
    // while an empty clause matches any snippet, because all_of is true on an empty range.
    return std::any_of(m_clauses.begin(), m_clauses.end(),
        [&holds](const Clause &clause) { return std::all_of(clause.begin(), clause.end(), holds); });
}
