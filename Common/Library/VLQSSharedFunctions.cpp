#include "Common/Library/VLQSSharedFunctions.h"

#include "Platform/Foundation/StringTable.h"

namespace {

platform::CharacterSet whitespaceNewlineAndEnter()
{
    return platform::CharacterSet::whitespaceAndNewline().united(
        platform::CharacterSet::fromCharacters(QString(QChar(0x0003))));
}

} // namespace

bool VLQSIsRunningiOS7UI()
{
    return true;
}

QString VLQSLocalizedString(const QString &key)
{
    static const platform::StringTable table(QStringLiteral(":/strings/en.json"));
    return table.text(key).value_or(key);
}

const platform::CharacterSet &VLQSWhitespaceNewlineEnterCharacterSet()
{
    static const platform::CharacterSet set = whitespaceNewlineAndEnter();
    return set;
}

const platform::CharacterSet &VLQSNewlineEnterCharacterSet()
{
    static const platform::CharacterSet set = whitespaceNewlineAndEnter();
    return set;
}
