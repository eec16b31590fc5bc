// libFuzzer target for the single settings-file reader: no file may crash it, read as the settings or as the
// defaults, and it must answer exactly once. The input is the file. scripts/fuzz settings_file runs it.
#include "Common/Storage/VLQSV4SettingsReader.h"
#include "tests/fuzz/SettingsReading.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qsfuzz::setUpSettingsReading(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    qsfuzz::readSettings(VLQSV4SettingsReader(), {{kVLQSV4BlobName, file}});
    qsfuzz::readSettings(VLQSV4SettingsReader(), {{kVLQSV4BlobName, file}, {QStringLiteral("is_defaults"), true}});
    return 0;
}
