#pragma once

#include "Platform/Foundation/Text/AttributedString.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

// The user's notes, newest change first, and the selection (the note the compose screen edits). Kept in memory and
// written whole to the standard user defaults ("savedScrapList", "savedEditSelection") after every change. One per
// process; main thread only.
class DXSaveScrapController
{
public:
    static DXSaveScrapController &sharedSaveScrapController();

    qint64 count() const { return qint64(m_scrapList.size()); }
    qint64 selection() const { return m_selection; }
    // Writes "savedEditSelection" at once.
    void setSelection(qint64 selection);

    // Out of range gives none (logged).
    std::optional<QString> scrapAtIndex(qint64 index);
    // None for a plain note, out of range, or an archive that does not decode.
    std::optional<platform::AttributedString> formattedScrapAtIndex(qint64 index);
    bool isFormattedScrapAtIndex(qint64 index) const;
    std::optional<QString> scrapDateAtIndex(qint64 index);
    std::optional<QString> currentScrap() { return scrapAtIndex(m_selection); }
    std::optional<QString> currentScrapDate() { return scrapDateAtIndex(m_selection); }
    // The current note as attributed text; a plain note takes `attributes`. `isFormatted`, when given, is set for
    // every note that answers.
    std::optional<platform::AttributedString> currentFormattedScrap(
        const QVariantMap &attributes, bool *isFormatted = nullptr);
    // Seconds since 2001 of the current note's last stored change; 0 when there is none.
    double currentScrapTimestamp() const;

    // Both answer whether the stored note changed; a changed note moves to index 0 and becomes the selection.
    bool setCurrentScrap(const QString &text);
    bool setCurrentFormattedScrap(const platform::AttributedString &text);
    // An empty note at index 0; the selection stays where it was.
    void addScrap();
    void removeScrapAtIndex(qint64 index);
    void saveDefaults();

    static QString stringFromDate(const QDateTime &date);
    static bool attrStringLooksFormattedComparedTo(const platform::AttributedString &string, const QVariantMap &base);

    // Drops the shared store, so the next use loads again from the defaults.
    static void resetForTesting();

private:
    DXSaveScrapController();

    // The stored form plus what was decoded from it; the decoded values are never written.
    struct Record
    {
        QVariantMap stored;
        std::optional<platform::AttributedString> formatString;
        QDateTime date;
    };

    bool isValidIndex(qint64 index) const { return index >= 0 && index < count(); }
    const platform::AttributedString *decodedFormat(Record &record);
    // Brings a stored selection that no longer names a note back into the list.
    void clampSelection();
    void replaceCurrent(QVariantMap stored);
    void load();

    qint64 m_selection = 0;
    std::vector<Record> m_scrapList;
    // What saveDefaults writes, in step with m_scrapList once made.
    QVariantList m_storedList;
    bool m_storedListValid = false;
    bool m_oldPrefsNeedRemoved = false;
};
