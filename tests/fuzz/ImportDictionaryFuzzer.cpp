// libFuzzer target for the dictionary import: property-list data in any of the dictionary forms (desktop and older
// exports, Typinator, "entries" with their date tokens, typo lists), read as a local copy and as a subscription.
// The same bytes as text go through the date-adjustment scanner, which must answer, bounded, for any text.
// scripts/fuzz import_dictionary runs it.
#include "Common/Library/VLQSDictionaryExtensions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSImportTokens.h"
#include "tests/fuzz/SettingsReading.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qsfuzz::setUpSettingsReading(argc, argv);
    auto store = VLQSSnippetsController::snippetsController();
    store->exclusive([&] { store->setSettings(QVariantMap()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    auto store = VLQSSnippetsController::snippetsController();
    const QVariantMap dictionary = VLQSDeeplyMutableDictionaryWithData(bytes).value_or(QVariantMap());
    // Both exports and the entries form make a subscription read-only; Typinator and typo lists leave it writable.
    const bool readOnlyForm = dictionary.contains(QStringLiteral("snippetsQS2"))
        || dictionary.contains(QStringLiteral("Snippets"))
        || (dictionary.contains(QStringLiteral("entries")) && !dictionary.contains(QStringLiteral("Abbreviations")));
    for (const bool localCopy : {true, false}) {
        const auto group = store->appendSnippetsFromDictionaryData(bytes, 0, localCopy, QStringLiteral("fuzz"));
        if (group && !localCopy && readOnlyForm && group->writable()) {
            std::fprintf(stderr, "finding: a subscription stayed writable\n");
            std::abort();
        }
    }
    const QString text = QString::fromUtf8(bytes);
    VLQSImportTokens::withDateAdjustments(text);
    VLQSImportTokens::EntriesConverter().convert(text);
    VLQSImportTokens::typinatorText(text);
    return 0;
}
