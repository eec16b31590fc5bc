// libFuzzer target for the settings-package reader: no package may crash it, and it must answer exactly once.
// scripts/fuzz settings_package runs it.
//
// The input is the package's files, as the reader is handed them (file key to contents): entries separated by the
// line "@@" (that is "\n@@\n" between two entries); an entry's first line is its key ("index",
// "group_<UID>_<number>", "hoststatistics", "statistics_<device>", …) and the rest, after that line's "\n", is the
// file. An entry without a "\n" is a file whose contents are not there yet (a null QByteArray).
#include "Common/Storage/VLQSSettingsReader.h"
#include "tests/fuzz/SettingsReading.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qsfuzz::setUpSettingsReading(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QVariantMap wrappers;
    qsizetype start = 0;
    while (start <= input.size()) {
        qsizetype end = input.indexOf("\n@@\n", start);
        if (end < 0)
            end = input.size();
        const QByteArray entry = input.mid(start, end - start);
        const qsizetype newline = entry.indexOf('\n');
        const QString key = QString::fromUtf8(newline < 0 ? entry : entry.left(newline));
        if (!key.isEmpty()) {
            // Present but empty is not the same as not delivered.
            const QByteArray contents = newline < 0 ? QByteArray() : entry.mid(newline + 1);
            wrappers.insert(key, contents.isNull() && newline >= 0 ? QByteArray(0, '\0') : contents);
        }
        start = end + 4;
    }
    qsfuzz::readSettings(VLQSSettingsReader(), wrappers);
    return 0;
}
