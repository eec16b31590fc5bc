#pragma once

#include "Platform/Foundation/Serialization/KeyedArchivable.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/Serialization/ReadBudget.h"
#include "Platform/Foundation/System/Error.h"
#include "Platform/Foundation/Text/AttributedString.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace platform {

class KeyedUnarchiver;

// Attributed text in keyed archives, in the platform's layout, which stored notes use:
//   {"$class": "NSAttributedString", "NSString": text,
//    "NSAttributes": one attribute dictionary, or an array of them when the text has several runs,
//    "NSAttributeInfo": data, the runs as pairs of unsigned variable-length integers (length in UTF-16 units,
//                       index into "NSAttributes"), 7 bits a byte, the high bit saying another byte follows}
// Attribute dictionaries are keyed by the attribute names; fonts, colours, paragraph styles, shadows, links and
// attachments are objects of their own (ArchivedTextAttribute). An attachment is
//   {"$class": "NSTextAttachment",
//    "NSFileWrapper": {"$class": "NSFileWrapper", "NSFileName": name (string), "NSFileContents": data,
//                      "NSFileType": type string, only when not empty}}
// and an empty attachment (no name, contents or type) has no "NSFileWrapper".
//
// Reading is lenient about content: attributes we do not know, or whose values have another type (an attachment
// whose wrapper is missing its contents or holds values of other types), are dropped. It is strict about shape:
// runs must cover the text exactly and name existing dictionaries. Writing keeps the attributes AttributeName lists.
class AttributedStringArchive : public KeyedArchivable
{
public:
    explicit AttributedStringArchive(AttributedString string);

    const AttributedString &attributedString() const { return m_string; }

    QString className() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;
    static std::shared_ptr<KeyedArchivable> initWithCoder(KeyedUnarchiver &coder);

    // Registers the attributed-string classes, and those of ArchivedTextAttribute, in KeyedArchiveRegistry.
    static void registerClasses();

    // An archive with the text as its root object. Both register the classes first.
    static QByteArray archivedData(const AttributedString &string, Error *error = nullptr,
        KeyedArchiver::OutputFormat format = KeyedArchiver::OutputFormat::Binary);
    // None with `error` set when the data is not such an archive, or when the text it stands for, shared objects
    // expanded (characters, runs, an attachment's contents at each reference), is more than the budget allows;
    // without a budget, the read takes a fresh one with the default limits.
    static std::optional<AttributedString> attributedStringWithData(
        const QByteArray &data, Error *error = nullptr, ReadBudget *budget = nullptr);

private:
    AttributedString m_string;
};

} // namespace platform
