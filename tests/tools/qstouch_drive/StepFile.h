#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qsdrive {

// One line of a step file.
struct Step
{
    int line = 0;
    // The line as written, for reports.
    QString text;
    // Written with a leading "!": the step must fail.
    bool mustFail = false;
    QString verb;
    QStringList arguments;
};

// A step file: UTF-8, one step a line ("verb argument…"), "#" starting a comment line, arguments in double quotes
// when they hold spaces or are empty (\" and \\ inside them stand for " and \), a leading "!" for a step that must
// fail. Verbs and their numbers of arguments are checked as the file is read, so a mistyped step stops the run
// before it starts.
class StepFile
{
public:
    // The steps of `text`; none, with `error` as "LINE: why", when a line is malformed.
    static std::optional<QList<Step>> parse(const QString &text, QString *error);
    static std::optional<QList<Step>> read(const QString &path, QString *error);
};

} // namespace qsdrive
