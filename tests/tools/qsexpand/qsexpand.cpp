// qsexpand: expands a snippet or a text from a terminal, as the application and its hosts do. A program of the
// tests and of developers; never installed. Changes no file when given --library.
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Platform/Foundation/Files/FileWrapper.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/System/Pasteboard.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>

namespace {

// NoSnippet, FillFailed and TooLarge each stand for one outcome of the expansion. BadUsage is
// wider: besides wrong options it is returned when the library cannot be read and when the form
// page cannot be written.
enum Exit { Expanded = 0, NoSnippet = 1, BadUsage = 2, FillFailed = 3, TooLarge = 4 };

// badUsage prints this whole text after its message. An option added to the loop in main needs a
// line here too, as the text is not built from that loop.
const char *const usage
    = R"(usage: qsexpand [options] ABBREVIATION   the snippet with exactly this abbreviation, expanded
       qsexpand [options] --typed TEXT    the snippet TEXT ends with, as typing expands it
       qsexpand [options] --end TEXT      TEXT with the abbreviation that ends it expanded
       qsexpand [options] --text TEXT     TEXT with every abbreviation in it expanded
  --library PATH    a settings package folder or single settings file instead of the user's library
  --date WHEN       the base date, ISO 8601 with an offset or Z (default: now)
  --clipboard TEXT  the general pasteboard's text beforehand
  --key-presses     the engine supports key presses
  --no-scripts      scripts are not allowed to run
  --no-fill-ins     fill-in fields become their names in parentheses
  --form PAGE       (with ABBREVIATION) write the fill-in form page to PAGE; the text is the marked-up text
  --title TEXT      the form's title (default "Insert fill-in: " and the abbreviation)
  --formatted       the form shows formatting
  --fill QUERY      (with ABBREVIATION) apply the query of a submitted form and print the result
  --json            one line of JSON instead of the text
)";

// Messages go to stderr, so stdout carries nothing but a result. The code is handed back
// unchanged, which lets main end with "return fail(...)" in one statement.
int fail(int code, const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return code;
}

int badUsage(const QString &message)
{
    std::fprintf(stderr, "qsexpand: %s\n%s", qPrintable(message), usage);
    return BadUsage;
}

// An error without a description still gives a readable message, from its domain and code: domain
// "qsexpand" with code 1 becomes "qsexpand error 1".
QString describe(const platform::Error &error)
{
    return error.description().isEmpty() ? QStringLiteral("%1 error %2").arg(error.domain()).arg(error.code())
                                         : error.description();
}

// Reads the package or file as it is: no conversion to a package, no first-start library.
platform::Error loadLibraryAt(const QString &path)
{
    // The shared controller, the same one main looks snippets up in later, so nothing but the
    // error has to be returned.
    const auto store = VLQSSnippetsController::snippetsController();
    platform::Error error;
    const auto wrapper = VLQSSettingsFileManager::getWrapperAt(QUrl::fromLocalFile(path), &error, true);
    // No wrapper together with a null error must not be passed on as it is: main takes a null
    // error for success. An error of the program's own is made for that case.
    if (!wrapper)
        return error.isNull() ? platform::Error(QStringLiteral("qsexpand"), 1, QStringLiteral("No file found."))
                              : error;
    // Both kinds of library end up as one map of named wrappers. A package folder is taken apart
    // by salientDataFrom, while a single file goes in as the only entry, under kVLQSV4BlobName.
    QVariantMap wrappers;
    if (wrapper->isFolder())
        wrappers = VLQSSettingsFileManager::salientDataFrom(*wrapper, &error);
    else if (wrapper->isRegularFile())
        wrappers = {{kVLQSV4BlobName, QVariant::fromValue(wrapper)}};
    else
        error = platform::Error(QStringLiteral("qsexpand"), 1, QStringLiteral("Not a file or a package."));
    // A failed read ends here, before the store is touched.
    if (!error.isNull())
        return error;
    // The callback writes to the local error, which is returned right after this block. The
    // function therefore depends on the callback having run by the time exclusive() returns.
    store->exclusive([&] {
        store->loadFromWrappers(wrappers, QDateTime(), [&](const platform::Error &loaded) { error = loaded; });
    });
    return error;
}

// The user's library, loaded as the application's first start does.
platform::Error loadUserLibrary()
{
    const auto store = VLQSSnippetsController::snippetsController();
    bool done = false;
    platform::Error error;
    // The load finishes later, through a callback, so this function has to wait for it below. The
    // store is captured by value, the flag and the error by reference.
    store->exclusiveAsync([&, store] {
        store->loadSettingsThen([&](const platform::Error &loaded) {
            error = loaded;
            // The flag is set by way of the main queue, after the error has been stored. The loop
            // below must keep processing events for this block to run.
            platform::DispatchQueue::main().async([&] { done = true; });
        });
    });
    // 60000 ms, so one minute at most. No exec() runs in this program, so events are processed by
    // hand here, up to 20 ms a turn.
    const QDeadlineTimer deadline(60000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done)
        return platform::Error(QStringLiteral("qsexpand"), 1, QStringLiteral("The library did not load in time."));
    return error;
}

// "No position" becomes a JSON null, so a reader can tell it from offset 0, the start of the text.
QJsonValue offset(qsizetype value)
{
    return value == VLQSExpansion::NotFound ? QJsonValue() : QJsonValue(qint64(value));
}

} // namespace

// Parses and checks the whole command line first, so a usage error ends the program before the
// library is loaded. Then come the clock, the library, the pasteboard and the engine's settings,
// in that order, and last the expansion and its printing.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    // A null string means that the option was not given, which the tests below keep apart from an
    // empty one. For the clipboard text and the fill query an optional makes the same distinction.
    QString library, when, mode, subject, formPage, title;
    std::optional<QString> clipboard, fillQuery;
    bool keyPresses = false, noScripts = false, noFillIns = false, formatted = false, json = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // Takes the next word as the option's value and moves i past it, whatever the word looks
        // like: "--title --json" sets the title to "--json" and does not turn JSON on. At the end
        // of the line it returns false and leaves i and the target as they were.
        const auto value = [&](QString &into) {
            if (i + 1 >= args.size())
                return false;
            into = args.at(++i);
            return true;
        };
        if (arg == QStringLiteral("--library")) {
            if (!value(library))
                return badUsage(QStringLiteral("--library needs a path"));
        } else if (arg == QStringLiteral("--date")) {
            if (!value(when))
                return badUsage(QStringLiteral("--date needs a date"));
        } else if (arg == QStringLiteral("--clipboard")) {
            QString text;
            if (!value(text))
                return badUsage(QStringLiteral("--clipboard needs a text"));
            clipboard = text;
        } else if (arg == QStringLiteral("--key-presses")) {
            keyPresses = true;
        } else if (arg == QStringLiteral("--no-scripts")) {
            noScripts = true;
        } else if (arg == QStringLiteral("--no-fill-ins")) {
            noFillIns = true;
        } else if (arg == QStringLiteral("--formatted")) {
            formatted = true;
        } else if (arg == QStringLiteral("--form")) {
            if (!value(formPage) || formPage.isEmpty())
                return badUsage(QStringLiteral("--form needs a path"));
        } else if (arg == QStringLiteral("--title")) {
            if (!value(title))
                return badUsage(QStringLiteral("--title needs a text"));
        } else if (arg == QStringLiteral("--fill")) {
            QString query;
            if (!value(query))
                return badUsage(QStringLiteral("--fill needs a query"));
            fillQuery = query;
        } else if (arg == QStringLiteral("--json")) {
            json = true;
        } else if (arg == QStringLiteral("--typed") || arg == QStringLiteral("--end")
            || arg == QStringLiteral("--text")) {
            // The mode is tested first, so a second text is refused before it can overwrite the
            // subject.
            if (!mode.isNull() || !value(subject))
                return badUsage(QStringLiteral("%1 needs one text, and only one of ABBREVIATION, --typed, --end and "
                                               "--text may be given")
                                    .arg(arg));
            // arg still names the option here, although value() has moved i on to the text: it
            // refers to the list's element, not to the index.
            mode = arg;
        } else if (arg.startsWith(QStringLiteral("--"))) {
            // A bare word that begins with two dashes is thus never taken for an abbreviation;
            // --typed can carry such a text. One dash is fine: "-x" is looked up as an
            // abbreviation.
            return badUsage(QStringLiteral("unknown option %1").arg(arg));
        } else {
            if (!mode.isNull())
                return badUsage(QStringLiteral("only one of ABBREVIATION, --typed, --end and --text may be given"));
            // This name cannot be confused with the other modes, which are stored as their options
            // and begin with "--".
            mode = QStringLiteral("abbreviation");
            subject = arg;
        }
    }
    if (mode.isNull())
        return badUsage(QStringLiteral("nothing to expand"));
    // The two options may be given together. The page is then written first, and the query is
    // applied to the same record afterwards.
    const bool fillIn = !formPage.isNull() || fillQuery;
    if (fillIn && mode != QStringLiteral("abbreviation"))
        return badUsage(QStringLiteral("--form and --fill need an ABBREVIATION"));
    if (fillIn && noFillIns)
        return badUsage(QStringLiteral("--no-fill-ins cannot go with --form or --fill"));
    if (!when.isNull()) {
        const QDateTime date = QDateTime::fromString(when, Qt::ISODateWithMs);
        // An offset or Z is required: a bare local time would depend on where it runs.
        static const QRegularExpression zoned(QStringLiteral("(Z|[+-]\\d\\d(:?\\d\\d)?)$"));
        if (!date.isValid() || !zoned.match(when).hasMatch())
            return badUsage(QStringLiteral("bad date %1: ISO 8601 with an offset or Z").arg(when));
        // Set before the library loads and before an engine exists, so both work with the given
        // date.
        platform::Clock::setNowForTesting(date);
    }

    const platform::Error loadError = library.isNull() ? loadUserLibrary() : loadLibraryAt(library);
    if (!loadError.isNull()) {
        // The message names the place that was tried: the store's own settings path for the user's
        // library, or the given path made absolute, so a relative one shows where it led.
        const QString path = library.isNull()
            ? VLQSSnippetsController::snippetsController()->settingsURL().toLocalFile()
            : QFileInfo(library).absoluteFilePath();
        return fail(BadUsage, QStringLiteral("qsexpand: cannot read %1: %2").arg(path, describe(loadError)));
    }
    // Without the option the pasteboard stays as it is. It is set before the expansion, so the
    // engine finds the text there.
    if (clipboard)
        platform::Pasteboard::general().setString(*clipboard);

    // Shared by two users: the controller's own engine just below, and oneOffExpansion, which gets
    // it as an argument. A new engine option belongs here, or the modes would differ. Fill-ins are
    // only ever switched off; otherwise the engine's default stands.
    const auto configure = [&](VLQSExpansionEngine &engine) {
        engine.setSupportsKeyPresses(keyPresses);
        engine.setProhibitScriptExec(noScripts);
        if (noFillIns)
            engine.setSupportsFillins(false);
    };
    VLQSDelegateController controller;
    configure(controller.expander());
    // Every key has a value from the start, so the JSON has the same shape in all modes. --text
    // leaves these values alone and --end sets the cursor only; "text" and "clipboard" are added
    // at the end.
    QJsonObject result {{"cursor", QJsonValue()}, {"selectionEnd", QJsonValue()}, {"cursorPosStrokes", 0},
        {"selRangeLength", 0}, {"keyPresses", QJsonArray()}, {"hasFillins", false}, {"fillFields", QJsonArray()},
        {"filledValues", QJsonValue()}};
    QString text;
    // Copies a record into the text and the JSON values. It must run after fill values are stored,
    // since it reads the record once and does not follow later changes.
    const auto takeRecord = [&](const VLQSExpansion &record, const QVariantList &presses) {
        text = record.plainText().value_or(QString(""));
        result["cursor"] = offset(record.cursorPosition());
        result["selectionEnd"] = offset(record.selectionEnd());
        result["cursorPosStrokes"] = qint64(record.cursorPosStrokes());
        result["selRangeLength"] = qint64(record.selRangeLength());
        result["keyPresses"] = QJsonArray::fromVariantList(presses);
        // A missing list of fields and an empty one both count as no fill-ins.
        result["hasFillins"] = record.fillFieldInfo().has_value() && !record.fillFieldInfo()->isEmpty();
        result["fillFields"] = QJsonArray::fromVariantList(record.fillFieldInfo().value_or(QVariantList()));
        if (record.fillValuesForJS())
            result["filledValues"] = QJsonObject::fromVariantMap(*record.fillValuesForJS());
    };

    // These two modes yield an expansion record, with its cursor and fields. The two below yield a
    // changed text.
    if (mode == QStringLiteral("abbreviation") || mode == QStringLiteral("--typed")) {
        const auto store = VLQSSnippetsController::snippetsController();
        if (mode == QStringLiteral("abbreviation")) {
            VLQSSnippetsController::SnippetList found;
            // The lookup runs inside read() and the result is kept in a list outside it. When
            // several snippets share the abbreviation, the first of the list is expanded.
            store->read([&] { found = store->snippetsForAbbreviation(subject, true); });
            if (found.isEmpty())
                return fail(NoSnippet, QStringLiteral("No snippet for %1.").arg(subject));
            if (fillIn) {
                // As the fill-in screen does: one engine prepares the form and applies the values.
                const QString heading = title.isNull() ? QStringLiteral("Insert fill-in: ") + subject : title;
                const VLQSExpansion::Ptr record
                    = controller.htmlFormExpansionForSnippet(found.first(), subject, heading, formatted);
                if (!formPage.isNull()) {
                    QFile page(formPage);
                    // QFile buffers what it writes, so a full disk may show only when the buffer
                    // goes out. The flush brings that error up here, where it can still be
                    // reported.
                    if (!page.open(QIODevice::WriteOnly | QIODevice::Truncate)
                        || page.write(record->fillinForm().value_or(QString()).toUtf8()) < 0 || !page.flush())
                        return fail(BadUsage,
                            QStringLiteral("qsexpand: cannot write %1: %2").arg(formPage, page.errorString()));
                }
                if (fillQuery) {
                    // An empty query is one empty entry, as a form without controls submits.
                    if (!controller.storeFillTextForExpansion(record, fillQuery->split(QLatin1Char('&')), true))
                        return fail(FillFailed, QStringLiteral("Could not compute fillin text"));
                }
                // Comes after the fill, so the text and "filledValues" show the submitted values
                // when there is a query.
                takeRecord(*record, {});
                // Replaces the plain text that takeRecord has just set, so it has to follow it.
                // With a query the filled plain text is kept.
                if (formatted && !fillQuery && record->formattedText())
                    text = record->formattedText()->string();
            } else {
                QVariantList presses;
                // This path does not use the controller's engine, hence configure is passed along.
                // No record is reported as an expansion that is too large.
                const VLQSExpansion::Ptr record
                    = VLQSDelegateController::oneOffExpansion(found.first(), false, configure, &presses);
                if (!record)
                    return fail(TooLarge, QStringLiteral("Expansion too large"));
                takeRecord(*record, presses);
            }
        } else {
            // No record can mean two things here. The engine's flag tells them apart and is asked
            // first; without it the text simply ends with no known abbreviation.
            const VLQSExpansion::Ptr record = controller.handleAbbreviation(subject, nullptr);
            if (!record && controller.expander().expansionTooLarge())
                return fail(TooLarge, QStringLiteral("Expansion too large"));
            if (!record)
                return fail(NoSnippet, QStringLiteral("No snippet for %1.").arg(subject));
            takeRecord(*record, {});
        }
    } else if (mode == QStringLiteral("--end")) {
        // Starts as NotFound, so a cursor that the call leaves untouched is printed as null rather
        // than as 0.
        quint64 cursor = quint64(VLQSExpansion::NotFound);
        text = controller.stringByExpandingAbbreviations(subject, &cursor, 0);
        result["cursor"] = offset(qsizetype(cursor));
    } else {
        text = controller.attributedStringByExpandingAbbreviations(platform::AttributedString(subject)).string();
    }
    // These modes return a text whatever happens, with no record that could be missing, so the
    // engine's flag is the one sign of an expansion that is too large.
    if (mode == QStringLiteral("--end") || mode == QStringLiteral("--text")) {
        if (controller.expander().expansionTooLarge())
            return fail(TooLarge, QStringLiteral("Expansion too large"));
    }

    if (json) {
        result["text"] = text;
        // Read after the expansion, so the output shows what the pasteboard holds by then, or null
        // when it holds no text.
        const std::optional<QString> after = platform::Pasteboard::general().string();
        result["clipboard"] = after ? QJsonValue(*after) : QJsonValue();
        std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputs("\n", stdout);
    } else {
        // The line end is added to the text, so a text that ends with one of its own is followed
        // by an empty line.
        std::fputs(text.toUtf8().constData(), stdout);
        std::fputs("\n", stdout);
    }
    return Expanded;
}
