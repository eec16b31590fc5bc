/*
 * Turns the text of a step file into a list of checked steps. StepFile::read decodes the file and
 * hands it to parse, which takes it line by line: words() splits a line, and the table of verbs
 * decides whether the verb exists and has a fitting number of arguments. The first bad line ends
 * the parse with a message that starts with its number, and no steps are returned, not even the
 * good ones before it.
 */
#include "tests/tools/qstouch_drive/StepFile.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <utility>

namespace qsdrive {

namespace {

// Both bounds are inclusive and do not count the verb.
struct Arity
{
    int least;
    // -1: any number more.
    int most;
};

// The verbs a file may use, built once on the first call. A new verb needs an entry here and an
// action in StepRunner::run: parse refuses a verb missing here, and run refuses one without an
// action.
const QHash<QString, Arity> &arities()
{
    static const QHash<QString, Arity> table {
        {QStringLiteral("tap-row"), {1, 1}},
        {QStringLiteral("tap-accessory"), {1, 1}},
        {QStringLiteral("swipe-delete"), {1, 1}},
        {QStringLiteral("move-row"), {2, 2}},
        {QStringLiteral("tap-bar"), {1, 1}},
        {QStringLiteral("tap-button"), {1, 1}},
        {QStringLiteral("back"), {0, 0}},
        {QStringLiteral("answer"), {1, -1}},
        {QStringLiteral("focus"), {1, 1}},
        {QStringLiteral("type"), {1, 1}},
        {QStringLiteral("key"), {1, 1}},
        {QStringLiteral("menu"), {1, 1}},
        {QStringLiteral("search"), {1, 1}},
        {QStringLiteral("search-cancel"), {0, 0}},
        {QStringLiteral("switch"), {2, 2}},
        {QStringLiteral("clipboard"), {1, 1}},
        {QStringLiteral("expect"), {1, 1}},
        {QStringLiteral("expect-not"), {1, 1}},
        {QStringLiteral("wait-for"), {1, 2}},
        {QStringLiteral("wait-gone"), {1, 2}},
        {QStringLiteral("wait"), {1, 1}},
        {QStringLiteral("background"), {0, 0}},
        {QStringLiteral("foreground"), {0, 0}},
        {QStringLiteral("network"), {1, 1}},
        {QStringLiteral("saves"), {1, 1}},
        {QStringLiteral("shot"), {1, 1}},
        {QStringLiteral("quit"), {0, 0}},
        {QStringLiteral("kill"), {0, 0}},
    };
    return table;
}

// The words of a line; none, with `error` set, when a quote is left open.
std::optional<QStringList> words(const QString &line, QString *error)
{
    QStringList found;
    qsizetype i = 0;
    while (i < line.size()) {
        if (line.at(i).isSpace()) {
            ++i;
            continue;
        }
        QString word;
        // A quote has this meaning only at the start of a word: a"b c" gives the two words a"b and
        // c". Text right behind a closing quote starts a word of its own.
        if (line.at(i) == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const QChar c = line.at(i++);
                if (c == QLatin1Char('"')) {
                    closed = true;
                    break;
                }
                // A backslash before any other character stays in the word. So "\n" in a step
                // arrives as two characters, which the runner's "type" step turns into Return.
                if (c == QLatin1Char('\\') && i < line.size()
                    && (line.at(i) == QLatin1Char('"') || line.at(i) == QLatin1Char('\\'))) {
                    word.append(line.at(i++));
                    continue;
                }
                word.append(c);
            }
            if (!closed) {
                *error = QStringLiteral("a quote is not closed");
                return std::nullopt;
            }
        } else {
            while (i < line.size() && !line.at(i).isSpace())
                word.append(line.at(i++));
        }
        // Reached for an empty pair of quotes as well, which is how an empty argument gets into
        // the list.
        found.append(word);
    }
    return found;
}

} // namespace

std::optional<QList<Step>> StepFile::parse(const QString &text, QString *error)
{
    QList<Step> steps;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int index = 0; index < lines.size(); ++index) {
        Step step;
        step.line = index + 1;
        // Trimming also removes the carriage return that a file with Windows line ends leaves
        // here.
        step.text = lines.at(index).trimmed();
        QString rest = step.text;
        if (rest.isEmpty() || rest.startsWith(QLatin1Char('#')))
            continue;
        if (rest.startsWith(QLatin1Char('!'))) {
            step.mustFail = true;
            // Spaces after the "!" do no harm, as words() skips them.
            rest = rest.mid(1);
        }
        QString why;
        // Blank lines are already gone, so an empty list can only come from a lone "!". Past the
        // check of why below, the list exists and has at least the verb.
        std::optional<QStringList> parts = words(rest, &why);
        if (parts && parts->isEmpty())
            why = QStringLiteral("no step after \"!\"");
        if (!why.isEmpty()) {
            *error = QStringLiteral("%1: %2").arg(step.line).arg(why);
            return std::nullopt;
        }
        step.verb = parts->takeFirst();
        step.arguments = *parts;
        const auto arity = arities().constFind(step.verb);
        if (arity == arities().constEnd()) {
            *error = QStringLiteral("%1: no step is called \"%2\"").arg(step.line).arg(step.verb);
            return std::nullopt;
        }
        const int count = int(step.arguments.size());
        // A negative upper bound switches the second test off, so "answer" takes four arguments as
        // well as one. "wait-for" with three gives: "wait-for" takes 1 to 2 arguments, not 3.
        if (count < arity->least || (arity->most >= 0 && count > arity->most)) {
            *error = QStringLiteral("%1: \"%2\" takes %3 arguments, not %4")
                         .arg(step.line)
                         .arg(step.verb)
                         .arg(arity->least == arity->most ? QString::number(arity->least)
                                 : arity->most < 0        ? QStringLiteral("%1 or more").arg(arity->least)
                                                   : QStringLiteral("%1 to %2").arg(arity->least).arg(arity->most))
                         .arg(count);
            return std::nullopt;
        }
        steps.append(std::move(step));
    }
    return steps;
}

std::optional<QList<Step>> StepFile::read(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    // Known only once the bytes are decoded. Without this test bad bytes would pass as replacement
    // characters and a step would look for text that shows nowhere.
    if (decoder.hasError()) {
        *error = QStringLiteral("%1 is not UTF-8").arg(path);
        return std::nullopt;
    }
    return parse(text, error);
}

} // namespace qsdrive
