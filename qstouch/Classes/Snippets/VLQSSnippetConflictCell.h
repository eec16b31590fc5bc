#pragma once

#include "Platform/UI/itemviews/TableViewCell.h"

#include <QPointer>
#include <QString>

namespace ui {
class Label;
} // namespace ui

// One snippet listed by the conflict viewer: its abbreviation in the colour of its kind over its content. The
// reuse identifier decides kind and lock; a locked cell (read-only group) shows a lock and no disclosure indicator.
class VLQSSnippetConflictCell : public ui::TableViewCell
{
    Q_OBJECT

public:
    inline static const QString kConflictIdentifier = QStringLiteral("SnippetConflictCell_Conflict");
    inline static const QString kLockConflictIdentifier = QStringLiteral("SnippetConflictCell_LockConflict");
    inline static const QString kDuplicateIdentifier = QStringLiteral("SnippetConflictCell_Duplicate");
    inline static const QString kLockDuplicateIdentifier = QStringLiteral("SnippetConflictCell_LockDuplicate");
    static QString reuseIdentifierFor(bool conflict, bool editable);

    VLQSSnippetConflictCell(Style style, const QString &reuseIdentifier);

    ui::Label *abbreviationLabel() const { return m_abbreviationLabel; }
    ui::Label *contentLabel() const { return m_contentLabel; }
    const QString &snippetUID() const { return m_snippetUID; }
    void setSnippetUID(const QString &uid) { m_snippetUID = uid; }
    bool editable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    bool isLocked() const { return m_locked; }

    void setHighlighted(bool highlighted, bool animated = false) override;

private:
    QPointer<ui::Label> m_abbreviationLabel;
    QPointer<ui::Label> m_contentLabel;
    QString m_snippetUID;
    bool m_editable = false;
    bool m_locked = false;
    QColor m_abbreviationColor;
};
