// Another process on the shared pasteboards, for the pasteboard tests. Never installed.
//
//   pasteboard_peer append NAME COUNT TAG   appends COUNT items, one call each, holding the text "TAG i"
//                                           (NAME "-" is the general pasteboard)
//   pasteboard_peer read NAME               prints the change count, then the first item's text per line
//   pasteboard_peer types NAME              prints the item count, then each representation of the first item as
//                                           "type<TAB>base64 of its bytes as stored (text as UTF-8)", per line

#include "Platform/Services/System/Pasteboard.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

platform::Pasteboard *pasteboardNamed(const QString &name, std::shared_ptr<platform::Pasteboard> &keep)
{
    if (name == QLatin1String("-"))
        return &platform::Pasteboard::general();
    keep = platform::Pasteboard::withName(name, true);
    return keep.get();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    std::shared_ptr<platform::Pasteboard> keep;
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("append")) {
        platform::Pasteboard *pasteboard = pasteboardNamed(arguments.at(2), keep);
        const int count = arguments.at(3).toInt();
        for (int i = 0; pasteboard && i < count; ++i) {
            platform::Error error;
            if (!pasteboard->addItems(
                    {{{platform::Pasteboard::PlainTextType, arguments.at(4) + QLatin1Char(' ') + QString::number(i)}}},
                    &error)) {
                std::fprintf(stderr, "pasteboard_peer: %s\n", qPrintable(error.description()));
                return 1;
            }
        }
        return pasteboard ? 0 : 1;
    }
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("read")) {
        platform::Pasteboard *pasteboard = pasteboardNamed(arguments.at(2), keep);
        if (!pasteboard)
            return 1;
        const platform::Pasteboard::Contents contents = pasteboard->contents();
        std::printf("%llu\n", static_cast<unsigned long long>(contents.changeCount));
        for (const platform::Pasteboard::Item &item : contents.items)
            std::printf("%s\n", item.value(platform::Pasteboard::PlainTextType).toString().toUtf8().constData());
        return 0;
    }
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("types")) {
        platform::Pasteboard *pasteboard = pasteboardNamed(arguments.at(2), keep);
        if (!pasteboard)
            return 1;
        const QList<platform::Pasteboard::Item> items = pasteboard->items();
        std::printf("%lld\n", static_cast<long long>(items.size()));
        const platform::Pasteboard::Item first = items.isEmpty() ? platform::Pasteboard::Item() : items.constFirst();
        for (auto it = first.constBegin(); it != first.constEnd(); ++it) {
            const QByteArray bytes = it->typeId() == QMetaType::QString ? it->toString().toUtf8() : it->toByteArray();
            std::printf("%s\t%s\n", it.key().toUtf8().constData(), bytes.toBase64().constData());
        }
        return 0;
    }
    std::fprintf(stderr, "usage: pasteboard_peer append NAME COUNT TAG | read NAME | types NAME\n");
    return 2;
}
