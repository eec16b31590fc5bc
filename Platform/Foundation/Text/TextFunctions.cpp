#include "Platform/Foundation/Text/TextFunctions.h"

#include "Platform/Foundation/Text/IcuSupport.h"

#include <QHash>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace platform {

namespace {

// Collators and break iterators are costly to make and not to be shared between
// threads; each thread keeps its own, per locale.
template<typename T> using PerLocale = QHash<QString, std::shared_ptr<T>>;

icu::Collator *caseInsensitiveCollator(const QString &localeId)
{
    thread_local PerLocale<icu::Collator> collators;
    auto found = collators.constFind(localeId);
    if (found != collators.cend())
        return found.value().get();
    UErrorCode status = U_ZERO_ERROR;
    // The POSIX locale collates by code point, capitals first, which no case-insensitive
    // compare wants; the root collation serves a "C" environment instead.
    const icu::Locale collationLocale
        = localeId == QLatin1String("en_US_POSIX") ? icu::Locale::getRoot() : icu_support::locale(localeId);
    std::shared_ptr<icu::Collator> collator(icu::Collator::createInstance(collationLocale, status));
    if (U_FAILURE(status) || !collator)
        return nullptr;
    collator->setStrength(icu::Collator::SECONDARY);
    collators.insert(localeId, collator);
    return collator.get();
}

icu::BreakIterator *wordBreakIterator(const QString &localeId)
{
    thread_local PerLocale<icu::BreakIterator> iterators;
    auto found = iterators.constFind(localeId);
    if (found != iterators.cend())
        return found.value().get();
    UErrorCode status = U_ZERO_ERROR;
    std::shared_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createWordInstance(icu_support::locale(localeId), status));
    if (U_FAILURE(status) || !iterator)
        return nullptr;
    iterators.insert(localeId, iterator);
    return iterator.get();
}

} // namespace

qsizetype TextFunctions::graphemeBoundaryAtOrBefore(const QString &text, qsizetype position)
{
    if (position <= 0)
        return 0;
    if (position >= text.size())
        return text.size();
    // Made for the call, after the text it keeps a reference to.
    const icu::UnicodeString alias = icu_support::alias(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        // Without ICU's rules, at least never split a surrogate pair.
        return text.at(position).isLowSurrogate() && text.at(position - 1).isHighSurrogate() ? position - 1 : position;
    }
    iterator->setText(alias);
    // Walked from the start: isBoundary and preceding move an offset inside a surrogate pair to its start first.
    qsizetype last = 0;
    for (int32_t boundary = iterator->first(); boundary != icu::BreakIterator::DONE && boundary <= position;
         boundary = iterator->next())
        last = boundary;
    return last;
}

QString TextFunctions::lowercase(const QString &text)
{
    icu::UnicodeString copy(icu_support::alias(text));
    return icu_support::toQString(copy.toLower(icu::Locale::getRoot()));
}

QString TextFunctions::uppercase(const QString &text)
{
    icu::UnicodeString copy(icu_support::alias(text));
    return icu_support::toQString(copy.toUpper(icu::Locale::getRoot()));
}

QString TextFunctions::lowercase(const QString &text, const QString &locale)
{
    icu::UnicodeString copy(icu_support::alias(text));
    return icu_support::toQString(copy.toLower(icu_support::locale(locale)));
}

QString TextFunctions::uppercase(const QString &text, const QString &locale)
{
    icu::UnicodeString copy(icu_support::alias(text));
    return icu_support::toQString(copy.toUpper(icu_support::locale(locale)));
}

QString TextFunctions::foldedForSearch(const QString &text)
{
    // Fold first: folding can itself give combining marks ("İ" folds to "i" and a dot).
    icu::UnicodeString folded(icu_support::alias(text));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    // Taken once through a C++ static: ICU's own lazy set-up orders its threads in ways ThreadSanitizer cannot see.
    static const icu::Normalizer2 *const nfd = [] {
        UErrorCode made = U_ZERO_ERROR;
        const icu::Normalizer2 *instance = icu::Normalizer2::getNFDInstance(made);
        return U_SUCCESS(made) ? instance : nullptr;
    }();
    if (!nfd)
        return icu_support::toQString(folded);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = nfd->normalize(folded, status);
    if (U_FAILURE(status))
        return icu_support::toQString(folded);
    QString result;
    result.reserve(decomposed.length());
    for (int32_t i = 0; i < decomposed.length(); ++i) {
        const char16_t unit = decomposed.charAt(i);
        // Marks outside the BMP are rare enough to keep; testing units keeps surrogates intact.
        if (!(U_MASK(u_charType(unit)) & U_GC_MN_MASK))
            result.append(QChar(unit));
    }
    return result;
}

bool TextFunctions::containsIgnoringCaseAndDiacritics(const QString &text, const QString &search)
{
    if (search.isEmpty())
        return false;
    return foldedForSearch(text).contains(foldedForSearch(search));
}

int TextFunctions::compareLocalizedCaseInsensitive(const QString &a, const QString &b, const QString &locale)
{
    icu::Collator *collator = caseInsensitiveCollator(icu_support::resolvedLocale(locale));
    if (!collator)
        return QString::compare(a, b, Qt::CaseInsensitive);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->compare(icu_support::alias(a), icu_support::alias(b), status);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

QList<TextFunctions::WordToken> TextFunctions::wordTokens(const QString &text, const QString &locale)
{
    QList<WordToken> tokens;
    icu::BreakIterator *iterator = wordBreakIterator(icu_support::resolvedLocale(locale));
    if (!iterator || text.isEmpty())
        return tokens;
    // The iterator reads this string in place: it must outlive the walk.
    const icu::UnicodeString source = icu_support::alias(text);
    iterator->setText(source);
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        const bool isWord = iterator->getRuleStatus() >= UBRK_WORD_NONE_LIMIT;
        tokens.append(WordToken {Range {start, end - start}, isWord});
    }
    return tokens;
}

} // namespace platform
