#include "Common/Library/VLQSSnippetPredicate.h"

#include "Common/Library/VLQSSnippet.h"
#include "Platform/Foundation/Text/TextFunctions.h"

#include <algorithm>

VLQSSnippetPredicate::VLQSSnippetPredicate(QList<Clause> anyOf)
    : m_clauses(std::move(anyOf))
{ }

bool VLQSSnippetPredicate::evaluate(const VLQSSnippet &snippet) const
{
    const auto holds = [&snippet](const Term &term) {
        QString value;
        switch (term.field) {
        case Field::Abbreviation:
            value = snippet.abbreviation();
            break;
        case Field::PlainText:
            value = snippet.plainText().value_or(QString());
            break;
        case Field::Label:
            value = snippet.label();
            break;
        }
        return platform::TextFunctions::containsIgnoringCaseAndDiacritics(value, term.text);
    };
    return std::any_of(m_clauses.begin(), m_clauses.end(),
        [&holds](const Clause &clause) { return std::all_of(clause.begin(), clause.end(), holds); });
}
