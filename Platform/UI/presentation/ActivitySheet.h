#pragma once

#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/presentation/ActivityItemSource.h"

#include <QFileDialog>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace ui {

inline const QString kActivityCopy = QStringLiteral("ui.activity.copy");
inline const QString kActivityMail = QStringLiteral("ui.activity.mail");
inline const QString kActivitySaveToFile = QStringLiteral("ui.activity.saveToFile");
// Only a name, for items that answer per activity; the sheet never offers it.
inline const QString kActivityMessage = QStringLiteral("ui.activity.message");

// The share sheet: a list of activities for the items, shown with present(). Picking one performs it, dismisses the
// sheet (or the popover showing it) and reports onComplete(type, completed) once; Cancel, or the sheet closed from
// outside without a choice, reports an empty type and false.
// - Copy puts the first item on the general pasteboard as one item: RTF, HTML and plain text for formatted text,
//   HTML and plain text for HTML, plain text otherwise.
// - Mail hands the plain text to the desktop's mail program (xdg-email, no shell); an HTML item goes along as an
//   attached temporary .html file that only the user may read.
// - Save to File asks for a file (.txt, .html or .rtf, by the name's suffix or the chosen filter) and writes it
//   whole or not at all.
class ActivitySheet : public ViewController
{
public:
    // An activity of the caller's own, listed after the sheet's; `perform` answers whether it completed.
    struct Activity
    {
        QString type;
        QString title;
        std::function<bool(const QList<ActivityItem> &items)> perform;
    };
    using Completion = std::function<void(const QString &activityType, bool completed)>;

    explicit ActivitySheet(QList<ActivityItem> items, QList<Activity> extraActivities = {});

    void setExcludedActivityTypes(const QStringList &types) { m_excluded = types; }
    QStringList excludedActivityTypes() const { return m_excluded; }
    void setOnComplete(Completion completion) { m_onComplete = std::move(completion); }
    // The types offered, in the order shown.
    QStringList activityTypes() const;
    QString titleOf(const QString &activityType) const;

    // What picking an activity (or Cancel) does.
    void perform(const QString &activityType);
    void cancel();
    // The open Save to File dialog, if any.
    QFileDialog *saveDialog() const { return m_saveDialog; }

    // The program Mail runs ("xdg-email" unless changed).
    static void setMailProgram(const QString &program);

protected:
    void loadView() override;
    void viewDidDisappear(bool animated) override;

private:
    // The items as the activity sees them, sources resolved.
    QList<ActivityItem> itemsFor(const QString &activityType) const;
    QString subjectFor(const QString &activityType) const;
    bool copy();
    bool mail();
    void saveToFile();
    bool writeFile(const QString &chosenPath, const QString &filter);
    void finish(const QString &activityType, bool completed);

    QList<ActivityItem> m_items;
    QList<Activity> m_extra;
    QStringList m_excluded;
    Completion m_onComplete;
    QPointer<QFileDialog> m_saveDialog;
    bool m_finished = false;
};

} // namespace ui
