// The fill-in form page.
#include "Common/Expansion/VLQSExpansionEngine.h"

#include "Common/Expansion/VLQSURLCoding.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSStringExtensions.h"

#include <QFile>
#include <QStringConverter>
#include <QVariantMap>

namespace {

// Event attributes shared by text inputs and text areas; the quotes are already in place, so the
// string goes into a tag as it stands, without escaping.
const QString kHandlers = QStringLiteral("onKeyUp=\"handleDuplicates(this);\" onFocus=\"formInUse = true;\"");
const QString kPopupHandlers = QStringLiteral("onChange=\"handleDuplicates(this);\" onFocus=\"formInUse = true;\"");

// A missing key gives an invalid QVariant, whose string is empty, so a record without a default
// yields an empty value instead of failing.
QString escaped(const QVariant &value)
{
    return VLQSStringExtensions::escapeString(value.toString());
}

// A record's width or height: absent reads as 0, as the records always carry them.
QString number(const QVariant &value)
{
    return QString::number(value.toULongLong());
}

QString textField(const QVariantMap &record)
{
    const QString name = record.value(QStringLiteral("variableName")).toString();
    // The name attribute carries the URL-encoded name, while the placeholder shows the same name
    // escaped for HTML. All values go into one arg() call, which substitutes in a single pass: a
    // default text of "%2" is kept and not filled with the placeholder.
    return QStringLiteral("<input type=\"text\" name=\"%1\" placeholder=\"%2\" value=\"%3\" size=\"%4\" "
                          "class=\"textField\" %5/>")
        .arg(createURLEncodedString(name), VLQSStringExtensions::escapeString(name),
            escaped(record.value(QStringLiteral("default"))), number(record.value(QStringLiteral("variableLength"))),
            kHandlers);
}

QString popup(const QVariantMap &record)
{
    const QString name = record.value(QStringLiteral("variableName")).toString();
    const QString defaultChoice = record.value(QStringLiteral("default")).toString();
    QString options;
    // Marks the first choice equal to the default and no later one: with default b and the choices
    // a, b, b, the second is selected and the third is a plain option. Without a match nothing is
    // marked, and the browser falls back to its own initial choice.
    bool selected = false;
    for (const QVariant &choice : record.value(QStringLiteral("options")).toList()) {
        const QString text = choice.toString();
        if (!selected && text == defaultChoice) {
            selected = true;
            options += QStringLiteral("<option selected=\"selected\">") + VLQSStringExtensions::escapeString(text)
                + QStringLiteral("</option>");
        } else {
            options
                += QStringLiteral("<option>") + VLQSStringExtensions::escapeString(text) + QStringLiteral("</option>");
        }
    }
    // The finished options travel in the same arg() call as the other values, so a percent
    // sequence inside a choice is not taken for a placeholder.
    return QStringLiteral("<select name=\"%1\" class=\"popup\" %2>%3</select>")
        .arg(createURLEncodedString(name), kPopupHandlers, options);
}

// Unlike the one-line field, the default text stands between the tags instead of in a value
// attribute, and the record's length and height become columns and rows.
QString textArea(const QVariantMap &record)
{
    const QString name = record.value(QStringLiteral("variableName")).toString();
    return QStringLiteral("<textarea name=\"%1\" placeholder=\"%2\" cols=\"%3\" rows=\"%4\" class=\"textArea\" "
                          "%5>%6</textarea>")
        .arg(createURLEncodedString(name), VLQSStringExtensions::escapeString(name),
            number(record.value(QStringLiteral("variableLength"))),
            number(record.value(QStringLiteral("variableHeight"))), kHandlers,
            escaped(record.value(QStringLiteral("default"))));
}

// The check box and the opening of its content; `inline` sections sit in a span, others in a fieldset.
QString sectionStart(const QVariantMap &record, qsizetype field, bool isInline)
{
    const QString name = record.value(QStringLiteral("variableName")).toString();
    // The comparison is exact: "yes" ticks the box, while "Yes", "true" or a missing default
    // leaves it clear.
    const bool ticked = record.value(QStringLiteral("default")).toString() == QLatin1String("yes");
    const QString label
        = record.value(QStringLiteral("displayName")).toBool() ? VLQSStringExtensions::escapeString(name) : QString();
    // The field's index ties the parts together: for field 3 the box has id 3, its handler is
    // passed 3, and the content element is condPart3. Changing one of them alone breaks the link.
    const QString n = QString::number(field);
    const QString checkbox
        = QStringLiteral("<input type=\"checkbox\" class=\"checkbox\" name=\"%1\" id=\"%2\" "
                         "%3onChange=\"handleConditional(this, %2, true);\" "
                         "onFocus=\"formInUse = true;\"/>%4")
              .arg(createURLEncodedString(name), n, ticked ? QStringLiteral("checked=\"checked\" ") : QString(), label);
    // The class has to agree with the box's initial state, because both are written into the page
    // before a handler has run.
    const QString stateClass = ticked ? QStringLiteral("condyes") : QStringLiteral("condno");
    // What is opened here is closed by fillinHTMLFormFor, which puts the matching end tags in
    // place of the field's %end% marker. Both sides must therefore choose by the same isInline
    // value.
    if (isInline)
        return checkbox + QStringLiteral("<span id=\"condPart%1\" class=\"%2\">").arg(n, stateClass);
    return QStringLiteral("<fieldset>") + checkbox
        + QStringLiteral("<div id=\"condPart%1\" class=\"%2\" />").arg(n, stateClass);
}

// Builds the labelled copies of the text and popup fields. It begins with a literal body tag
// because it is put in place of that tag, and the last step of fillinHTMLFormFor searches for the
// same literal again.
QString topBlock(const QVariantList &records)
{
    QString block = QStringLiteral("<body><div class=\"topFields\">");
    QStringList seen;
    for (const QVariant &value : records) {
        const QVariantMap record = value.toMap();
        const QString name = record.value(QStringLiteral("variableName")).toString();
        // A name used by several records is handled once, by its first record. The name is noted
        // before the type is looked at, so an area that comes first also keeps a later text field
        // of that name out of the block.
        if (seen.contains(name))
            continue;
        seen.append(name);
        const QString type = record.value(QStringLiteral("type")).toString();
        const QString label = QStringLiteral("<span class=\"fieldName\">%1:&nbsp;</span>")
                                  .arg(VLQSStringExtensions::escapeString(name));
        if (type == QLatin1String("text"))
            block += QStringLiteral("<span class=\"topTextField\">") + label + textField(record)
                + QStringLiteral("</span><br />");
        else if (type == QLatin1String("popup"))
            block += QStringLiteral("<span class=\"topPopup\">") + label + popup(record)
                + QStringLiteral("</span><br />");
    }
    return block + QStringLiteral("</div><div id=\"disclosureTriangle\"></div><div id=\"disclosedContent\">");
}

// A bundled resource as UTF-8 text; empty when it cannot be read.
QString resourceText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QString heading(const QString &title)
{
    // The search runs on the raw title, and the pieces are escaped one by one afterwards, so the
    // span stays markup. With the separator as written here, "Letter fill-in: Name" becomes
    // Letter, the separator in a span, then Name.
    const QString separator = VLQSLocalizedString(QStringLiteral(" fill-in: "));
    const qsizetype at = title.indexOf(separator);
    if (at < 0)
        return VLQSStringExtensions::escapeString(title);
    return VLQSStringExtensions::escapeString(title.left(at)) + QStringLiteral("<span class=\"snippetName_iOS\">")
        + VLQSStringExtensions::escapeString(separator) + QStringLiteral("</span>")
        + VLQSStringExtensions::escapeString(title.mid(at + separator.size()));
}

} // namespace

// Turns text with %%N and %end%N markers into a complete page, where N is the index of a record in
// withInfo. The steps find their places by literal tags, so their order matters: a step must not
// consume a literal that a later one needs.
QString VLQSExpansionEngine::fillinHTMLFormFor(
    const QByteArray &html, const QVariantList &withInfo, const QString &title) const
{
    QString page = QString::fromUtf8(html);
    // Line breaks are dropped before any control is inserted, so this removal does not touch those
    // inside a field's default text.
    page.remove(QLatin1Char('\r'));
    page.remove(QLatin1Char('\n'));
    if (!page.contains(QLatin1String("<html>"))) {
        // The wrapper supplies the empty title, the closing head tag and the bare body tag that
        // the replacements below look for.
        page.prepend(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title></title></head><body>"));
        page.append(QStringLiteral("</body></html>"));
    }

    int disclosureFlag = 0;
    // The first record speaks for the whole form. Without records an empty map stands in, and its
    // missing values read as false.
    const QVariantMap first = withInfo.isEmpty() ? QVariantMap() : withInfo.first().toMap();
    if (first.value(QStringLiteral("showFieldsAtTop")).toBool()) {
        disclosureFlag = first.value(QStringLiteral("isScript")).toBool() ? 1 : 0;
        page.replace(QStringLiteral("<body>"), topBlock(withInfo));
    }

    // Last field first, so that the marker of field 1 never meets the start of field 10's.
    for (qsizetype field = withInfo.size() - 1; field >= 0; --field) {
        const QVariantMap record = withInfo.at(field).toMap();
        const QString type = record.value(QStringLiteral("type")).toString();
        QString control;
        if (type == QLatin1String("text")) {
            control = textField(record);
        } else if (type == QLatin1String("area")) {
            control = textArea(record);
        } else if (type == QLatin1String("popup")) {
            control = popup(record);
        } else if (type == QLatin1String("part")) {
            const bool isInline = record.value(QStringLiteral("noLineBreaks")).toBool();
            control = sectionStart(record, field, isInline);
            // Uses the isInline value given to sectionStart, so that a span is closed as a span
            // and a fieldset as a fieldset.
            page.replace(QStringLiteral("%end%") + QString::number(field),
                isInline ? QStringLiteral("</span>") : QStringLiteral("</div></fieldset>"));
        }
        // Replaces each occurrence of the marker, so a field used twice in the text gets the same
        // control twice. An unknown type leaves the control empty, and its marker simply
        // disappears.
        page.replace(QStringLiteral("%%") + QString::number(field), control);
    }

    // Set after the field loop, so a title containing "%%1" is not mistaken for a marker.
    page.replace(QStringLiteral("<title></title>"),
        QStringLiteral("<title>%1</title>").arg(VLQSStringExtensions::escapeString(title)));

    const QString styleSheet = resourceText(QStringLiteral(":/resources/Quillspinner.css"));
    QString head;
    if (!styleSheet.isEmpty())
        head = QStringLiteral("<style type=\"text/css\">\n") + styleSheet + QStringLiteral("\n</style>\n");
    // The script element is written even when its resource cannot be read, whereas the style
    // element is left out in that case.
    head += QStringLiteral("<script type=\"text/javascript\">\n")
        + resourceText(QStringLiteral(":/resources/iOS_Fill.js")) + QStringLiteral("\n</script>");
    page.replace(QStringLiteral("</head>"), head + QStringLiteral("\n</head>"));

    // Comes last because it uses up the bare body tag. The title is passed through a single arg()
    // call, so percent signs in it stay as they are.
    page.replace(QStringLiteral("<body>"),
        QStringLiteral("<body onLoad=\"setupDisclosureTriangle(%1);\"><div id=\"veltotitle\" "
                       "class=\"snippetBody_iOS\">%2</div><form action=\"%3://%4\">")
            .arg(QString::number(disclosureFlag), heading(title), fillURLScheme(), fillURLLocation()));
    return page;
}
