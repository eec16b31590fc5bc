// libFuzzer target for the text import: decoding (UTF-8, byte-order marks, Mac Roman), the line and field rules,
// the RTF path and the sniffing of property lists in text files. The first byte picks the file's extension, the
// rest is the file. Every readable file has a text, and every line with two fields a snippet. scripts/fuzz
// import_text runs it.
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "tests/fuzz/SettingsReading.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QTemporaryDir *folder;

void finding(const char *what)
{
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qsfuzz::setUpSettingsReading(argc, argv);
    folder = new QTemporaryDir;
    auto store = VLQSSnippetsController::snippetsController();
    store->exclusive([&] { store->setSettings(QVariantMap()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const extensions[] = {".csv", ".txt", ".tsv", ".rtf", ".TXT", ".text"};
    const QString path = folder->filePath(QStringLiteral("input") + QLatin1String(extensions[data[0] % 6]));
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            finding("cannot write the input file");
    }
    const QString text = VLQSSnippetsController::fileContentString(path, nullptr);
    if (text.isNull())
        finding("a readable file gave no text");
    const auto group = VLQSSnippetsController::snippetsController()->appendSnippetsFromFile(path, 0, true);
    // A ".txt" or ".text" file that begins like a property list goes to the dictionary reader, which may refuse it.
    const bool sniffed = (path.endsWith(QLatin1String(".txt")) || path.endsWith(QLatin1String(".text")))
        && VLQSSnippetsController::looksLikePListFileAtPath(path);
    if (sniffed)
        return 0;
    if (!group)
        finding("a readable text file gave no group");
    if (!path.endsWith(QLatin1String(".rtf"))) {
        qsizetype expected = 0;
        for (const QString &line : VLQSSnippetsController::parseTextFileLines(text))
            expected += line.contains(QLatin1Char('\t')) || line.contains(QLatin1Char(',')) ? 1 : 0;
        if (group->snippets().size() != expected)
            finding("a line with two fields gave no snippet");
    }
    return 0;
}
