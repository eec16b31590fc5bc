/*
 * Turns a list of items into a column of buttons, one per offered activity, and carries out the
 * one picked. A pick goes to perform(), which has the items resolved for that activity and then
 * copies them, starts a mail program, writes a file or calls the caller's own function. Outcomes
 * meet in finish(), where m_finished lets the first one through and drops later ones. Saving is
 * asynchronous: its outcome arrives from the file dialog's signals, after perform() has returned.
 */
#include "Platform/UI/presentation/ActivitySheet.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Text/RtfWriter.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/presentation/PopoverController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/TextDocumentConversion.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace ui {

namespace {

// One name for the whole process, so a change through the returned reference reaches every sheet,
// including those already open.
QString &mailProgram()
{
    static QString program = QStringLiteral("xdg-email");
    return program;
}

// writeFile() compares the dialog's selected filter with these same strings, so the text doubles
// as the key for the format.
const QString textFilter = QStringLiteral("Plain text (*.txt)");
const QString htmlFilter = QStringLiteral("Web page (*.html)");
const QString rtfFilter = QStringLiteral("Rich text (*.rtf)");

// Plain text falls to the default branch. A source would land there too with its empty text, so
// callers pass only items that itemsFor() has resolved.
platform::AttributedString attributedOf(const ActivityItem &item)
{
    switch (item.kind()) {
    case ActivityItem::Kind::AttributedText:
        return item.attributedText();
    case ActivityItem::Kind::Html:
        return TextDocumentConversion::attributedStringFromHtml(item.text());
    default:
        return platform::AttributedString(item.text());
    }
}

// An HTML document is passed on as it came, not rebuilt through formatted text, so its markup is
// kept; the other kinds are converted.
QString htmlOf(const ActivityItem &item)
{
    if (item.kind() == ActivityItem::Kind::Html)
        return item.text();
    return TextDocumentConversion::htmlFromAttributedString(attributedOf(item));
}

// The popover showing the sheet, if one does.
PopoverController *popoverShowing(const ViewController *sheet)
{
    for (PopoverController *popover : PopoverController::visiblePopovers()) {
        if (popover->contentViewController() == sheet)
            return popover;
    }
    return nullptr;
}

} // namespace

ActivitySheet::ActivitySheet(QList<ActivityItem> items, QList<Activity> extraActivities)
    : m_items(std::move(items))
    , m_extra(std::move(extraActivities))
{
    setTitle(QStringLiteral("Share"));
}

void ActivitySheet::setMailProgram(const QString &program)
{
    mailProgram() = program;
}

// Computed afresh at each call, and perform() checks against it. With mail excluded and one extra
// of type "x", the result is copy, save to file, "x". The buttons are made once from it in
// loadView(), so exclusions must be set before the view loads to affect what is listed.
QStringList ActivitySheet::activityTypes() const
{
    QStringList types {kActivityCopy, kActivityMail, kActivitySaveToFile};
    for (const Activity &activity : m_extra)
        types.append(activity.type);
    types.removeIf([this](const QString &type) { return m_excluded.contains(type); });
    return types;
}

QString ActivitySheet::titleOf(const QString &activityType) const
{
    if (activityType == kActivityCopy)
        return QStringLiteral("Copy");
    if (activityType == kActivityMail)
        return QStringLiteral("Mail");
    if (activityType == kActivitySaveToFile)
        return QStringLiteral("Save to File");
    // The first extra with a matching type wins, as it does in perform(), so the title shown
    // belongs to the function that runs.
    for (const Activity &activity : m_extra) {
        if (activity.type == activityType)
            return activity.title;
    }
    return QString();
}

void ActivitySheet::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    for (const QString &type : activityTypes()) {
        auto *button = new QPushButton(titleOf(type), root);
        // The type is captured by value because the button outlives the loop variable.
        connect(button, &QPushButton::clicked, this, [this, type] { perform(type); });
        layout->addWidget(button);
    }
    // The stretch takes up spare height, which keeps Cancel at the bottom, apart from the
    // activities.
    layout->addStretch();
    auto *cancelButton = new QPushButton(QStringLiteral("Cancel"), root);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    layout->addWidget(cancelButton);
    setView(root);
    // As a popover, just tall enough for its buttons.
    if (!preferredContentSize().isValid())
        setPreferredContentSize(QSize(320, root->sizeHint().height()));
}

// Keeps the items' order. Sources are asked again at every call, so one activity may ask a source
// more than once: saving does so when the dialog opens and again when the file is written.
QList<ActivityItem> ActivitySheet::itemsFor(const QString &activityType) const
{
    QList<ActivityItem> items;
    for (const ActivityItem &item : m_items) {
        if (item.kind() != ActivityItem::Kind::Source) {
            items.append(item);
            continue;
        }
        // A source answers with a value; one that answers another source is left out.
        const std::optional<ActivityItem> answer = item.source() ? item.source()->item(activityType) : std::nullopt;
        if (answer && answer->kind() != ActivityItem::Kind::Source)
            items.append(*answer);
    }
    return items;
}

QString ActivitySheet::subjectFor(const QString &activityType) const
{
    // Goes through the unresolved items, so a source that leaves its content out of the activity
    // can still supply the subject. The first subject that is not empty wins.
    for (const ActivityItem &item : m_items) {
        if (item.source()) {
            const QString subject = item.source()->subject(activityType);
            if (!subject.isEmpty())
                return subject;
        }
    }
    return QString();
}

void ActivitySheet::perform(const QString &activityType)
{
    // An excluded or unknown type stops here without reaching finish(): the sheet stays open and
    // nothing is reported.
    if (!activityTypes().contains(activityType)) {
        qWarning("ActivitySheet: %s is not offered", qPrintable(activityType));
        return;
    }
    if (activityType == kActivityCopy)
        return finish(activityType, copy());
    if (activityType == kActivityMail)
        return finish(activityType, mail());
    if (activityType == kActivitySaveToFile)
        return saveToFile();
    for (const Activity &activity : std::as_const(m_extra)) {
        // An extra without a function counts as not completed; the test before the call keeps an
        // empty std::function from throwing.
        if (activity.type == activityType)
            return finish(activityType, activity.perform && activity.perform(itemsFor(activityType)));
    }
}

void ActivitySheet::cancel()
{
    finish(QString(), false);
}

bool ActivitySheet::copy()
{
    // A source may answer nothing for this activity, so the list can be empty even when the sheet
    // has items; that is reported as not completed.
    const QList<ActivityItem> items = itemsFor(kActivityCopy);
    if (items.isEmpty())
        return false;
    const ActivityItem &item = items.constFirst();
    const platform::AttributedString text = attributedOf(item);
    QVariantMap representations {{platform::Pasteboard::PlainTextType, text.string()}};
    if (item.kind() != ActivityItem::Kind::PlainText)
        representations.insert(platform::Pasteboard::HtmlType, htmlOf(item));
    if (item.kind() == ActivityItem::Kind::AttributedText)
        representations.insert(platform::Pasteboard::RtfType, platform::RtfWriter::write(text));
    platform::Pasteboard::general().setItem(representations);
    return true;
}

bool ActivitySheet::mail()
{
    QStringList plain;
    QStringList arguments;
    const QString subject = subjectFor(kActivityMail);
    if (!subject.isEmpty())
        arguments << QStringLiteral("--subject") << subject;
    for (const ActivityItem &item : itemsFor(kActivityMail)) {
        if (item.kind() != ActivityItem::Kind::Html) {
            plain.append(attributedOf(item).string());
            continue;
        }
        // Left for the mail program, which reads it after we return; readable by this user only, as the text may be
        // private.
        QTemporaryFile attachment(QDir(QDir::tempPath()).filePath(QStringLiteral("Quillspinner-XXXXXX.html")));
        // The object goes out of scope at the end of this loop turn and would otherwise delete the
        // file before the program could read it.
        attachment.setAutoRemove(false);
        if (!attachment.open() || !attachment.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
            || attachment.write(item.text().toUtf8()) < 0) {
            qWarning("ActivitySheet: could not write the attachment %s", qPrintable(attachment.fileName()));
            return false;
        }
        arguments << QStringLiteral("--attach") << attachment.fileName();
    }
    // xdg-email refuses an empty body: an HTML item alone goes as its attachment only.
    const QString body = plain.join(QLatin1Char('\n'));
    if (!body.isEmpty())
        arguments << QStringLiteral("--body") << body;
    // An argument list, never a shell command line: the text cannot run anything.
    return QProcess::startDetached(mailProgram(), arguments);
}

void ActivitySheet::saveToFile()
{
    // The pointer clears itself when the dialog is deleted, so this ignores a second request only
    // while a dialog is still around.
    if (m_saveDialog)
        return;
    auto *dialog = new QFileDialog(isViewLoaded() ? view()->window() : nullptr, QStringLiteral("Save to File"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QList<ActivityItem> items = itemsFor(kActivitySaveToFile);
    // Only the first item is written, so it alone decides which filter is preselected.
    const bool formatted = !items.isEmpty() && items.constFirst().kind() != ActivityItem::Kind::PlainText;
    dialog->setNameFilters({textFilter, htmlFilter, rtfFilter});
    dialog->selectNameFilter(formatted ? htmlFilter : textFilter);
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog](const QString &path) {
        finish(kActivitySaveToFile, writeFile(path, dialog->selectedNameFilter()));
    });
    // Closing the file dialog is an outcome too: the whole sheet closes and reports the save type
    // with false, rather than going back to the list.
    connect(dialog, &QFileDialog::rejected, this, [this] { finish(kActivitySaveToFile, false); });
    m_saveDialog = dialog;
    // Returns at once; the connections above must be in place before it.
    dialog->open();
}

bool ActivitySheet::writeFile(const QString &chosenPath, const QString &filter)
{
    const QList<ActivityItem> items = itemsFor(kActivitySaveToFile);
    if (items.isEmpty())
        return false;
    const ActivityItem &item = items.constFirst();
    QString path = chosenPath;
    // Lower-cased for the comparison only; the path keeps its spelling. A known suffix beats the
    // filter, so "a.rtf" is written as RTF under the text filter. Under the HTML filter "notes"
    // becomes "notes.html" and "notes.md" becomes "notes.md.html".
    QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("txt") && suffix != QLatin1String("html") && suffix != QLatin1String("rtf")) {
        // A name without a known suffix takes the chosen format's.
        suffix = filter == rtfFilter ? QStringLiteral("rtf")
            : filter == htmlFilter   ? QStringLiteral("html")
                                     : QStringLiteral("txt");
        path += QLatin1Char('.') + suffix;
    }
    QByteArray bytes;
    if (suffix == QLatin1String("rtf"))
        bytes = platform::RtfWriter::write(attributedOf(item));
    else if (suffix == QLatin1String("html"))
        bytes = htmlOf(item).toUtf8();
    else
        bytes = attributedOf(item).string().toUtf8();
    // Whole or not at all: a failed write leaves any earlier file as it was.
    QSaveFile file(path);
    // A short write counts as a failure. Returning before commit() succeeds discards the temporary
    // file that QSaveFile writes to.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning("ActivitySheet: could not save %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// A sheet that still has a presenter or a popover is only hidden, so it is not cancelled. When
// finish() itself caused the closing, m_finished is already set and nothing more is reported.
void ActivitySheet::viewDidDisappear(bool animated)
{
    ViewController::viewDidDisappear(animated);
    // Closed from outside (a click beside its popover, or its presenter's code) without a choice: that is a cancel.
    if (!m_finished && !presentingViewController() && !popoverShowing(this))
        finish(QString(), false);
}

void ActivitySheet::finish(const QString &activityType, bool completed)
{
    if (m_finished)
        return;
    // Set before the dismissal starts, because that leads to viewDidDisappear(), which would
    // otherwise report a cancel.
    m_finished = true;
    // Reported even when the sheet is let go once dismissed.
    auto report = [completion = m_onComplete, activityType, completed] {
        if (completion)
            completion(activityType, completed);
    };
    // When presented, the report runs as the dismissal's completion. The popover's dismissal is
    // given no completion, so the report is queued on the main queue behind the current work. A
    // sheet shown in neither way reports at once.
    if (presentingViewController()) {
        dismiss(true, report);
    } else if (PopoverController *popover = popoverShowing(this)) {
        popover->dismiss(true);
        platform::DispatchQueue::main().async(report);
    } else {
        report();
    }
}

} // namespace ui
