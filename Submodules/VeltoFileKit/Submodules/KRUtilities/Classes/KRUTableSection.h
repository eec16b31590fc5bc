#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class KRUTableRow;

// One section of a static table: its rows in display order, header and footer. The section owns its header and
// footer views for its whole life; the table only shows them. Main thread only.
class KRUTableSection
{
public:
    KRUTableSection();
    ~KRUTableSection();
    KRUTableSection(const KRUTableSection &) = delete;
    KRUTableSection &operator=(const KRUTableSection &) = delete;

    QList<std::shared_ptr<KRUTableRow>> &rows() { return m_rows; }
    const QList<std::shared_ptr<KRUTableRow>> &rows() const { return m_rows; }

    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    // Wins over the title. The section takes the view (a replaced one is deleted).
    QWidget *headerView() const { return m_headerView; }
    void setHeaderView(QWidget *view);
    QString footerTitle() const { return m_footerTitle; }
    void setFooterTitle(const QString &title) { m_footerTitle = title; }
    // Wins over the footer title; taken as the header view is.
    QWidget *footerView() const { return m_footerView; }
    void setFooterView(QWidget *view);
    // The footer height the table reports; 0 means not set. Never part of sectionHeight.
    double footerHeight() const { return m_footerHeight; }
    void setFooterHeight(double height) { m_footerHeight = height; }

    // None for an index not below the row count, negative ones included.
    std::shared_ptr<KRUTableRow> rowAtIndex(qsizetype index) const;
    double sectionHeight() const;

private:
    QList<std::shared_ptr<KRUTableRow>> m_rows;
    QString m_title;
    QPointer<QWidget> m_headerView;
    QString m_footerTitle;
    QPointer<QWidget> m_footerView;
    double m_footerHeight = 0;
};
