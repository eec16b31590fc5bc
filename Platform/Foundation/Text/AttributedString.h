#pragma once

#include "Platform/Foundation/Text/Range.h"

#include <QString>
#include <QVariantMap>

#include <vector>

namespace platform {

// Text with attributes: UTF-16 characters plus runs of attribute dictionaries (name to value, names from
// AttributeName). Every character belongs to exactly one run; adjacent runs never hold equal attributes, so an
// effective range is always the longest one and equal texts with equal formatting compare equal.
// Ranges passing the end of the text are programming errors: they are reported and the call does nothing.
class AttributedString
{
public:
    AttributedString() = default;
    explicit AttributedString(const QString &string, const QVariantMap &attributes = {});

    const QString &string() const { return m_string; }
    qsizetype length() const { return m_string.size(); }

    // The attributes of the character at index, and the range of characters around it that share them.
    QVariantMap attributesAtIndex(qsizetype index, Range *effectiveRange = nullptr) const;
    // The same with the range clipped to rangeLimit.
    QVariantMap attributesAtIndex(qsizetype index, Range *longestEffectiveRange, const Range &rangeLimit) const;
    QVariant attributeAtIndex(const QString &name, qsizetype index, Range *effectiveRange = nullptr) const;

    void setAttributes(const QVariantMap &attributes, const Range &range);
    void addAttribute(const QString &name, const QVariant &value, const Range &range);
    void addAttributes(const QVariantMap &attributes, const Range &range);
    void removeAttribute(const QString &name, const Range &range);

    // New plain characters take the attributes of the first replaced character; when nothing is replaced, those
    // of the character before the range, or else of the one after it.
    void replaceCharacters(const Range &range, const QString &text);
    void replaceCharacters(const Range &range, const AttributedString &text);
    void insert(qsizetype index, const AttributedString &text);
    void deleteCharacters(const Range &range);
    void append(const AttributedString &text);
    void append(const QString &text, const QVariantMap &attributes);

    AttributedString attributedSubstring(const Range &range) const;

    // Batches of edits need no bookkeeping here; callers bracket them for readers of the code.
    void beginEditing() { }
    void endEditing() { }

    bool operator==(const AttributedString &other) const;

private:
    struct Run
    {
        qsizetype start = 0;
        QVariantMap attributes;
        bool operator==(const Run &) const = default;
    };

    bool checkRange(const Range &range, const char *operation) const;
    qsizetype runIndexAt(qsizetype index) const;
    Range runRange(qsizetype runIndex) const;
    // Makes a run start at index and answers that run's position (the run count at the end of the text).
    qsizetype splitAt(qsizetype index);
    void coalesce(qsizetype firstRun, qsizetype lastRun);
    void replace(const Range &range, const QString &text, const std::vector<Run> &runs);
    template<typename Change> void changeAttributes(const Range &range, const char *operation, Change change);

    QString m_string;
    std::vector<Run> m_runs;
};

} // namespace platform
