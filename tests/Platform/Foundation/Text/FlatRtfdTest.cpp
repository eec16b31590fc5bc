/*
 * Checks the reading and writing of a serialised RTFD folder, which packs rich text and its
 * attachment files into one byte array. Round trips go through write and then read and compare the
 * attributed strings. Other tests build the bytes with flat(), so the reader also meets entries
 * and damage chosen by hand. In the string an attachment is one object character whose attribute
 * carries the file name, contents and type. Failures are told apart by error domain: the folder,
 * the RTF inside it, or the read budget.
 */
#include "Platform/Foundation/Text/FlatRtfd.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Foundation/Text/ParagraphStyle.h"
#include "Platform/Foundation/Text/RtfReader.h"
#include "Platform/Foundation/Text/TextAttachment.h"

#include <QtEndian>

#include <gtest/gtest.h>

using platform::AttributedString;
using platform::FlatRtfd;
using platform::TextAttachment;
namespace name = platform::AttributeName;

namespace {

// Font and paragraph style are set explicitly because the reader puts both on the text it returns;
// without them a round trip would not compare equal.
QVariantMap attributes(const std::optional<TextAttachment> &attachment = {})
{
    QVariantMap map {{name::Font, QVariant::fromValue(platform::Font {"Helvetica", "Helvetica", 12.0, false, false})},
        {name::ParagraphStyle, QVariant::fromValue(platform::ParagraphStyle())}};
    if (attachment)
        map.insert(name::Attachment, QVariant::fromValue(*attachment));
    return map;
}

const QString Object(QChar(TextAttachment::Character));

// Little-endian whatever the host's own order is: 3 becomes the bytes 03 00 00 00.
QByteArray uint32(quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// A serialised folder built by hand from (name, contents) entries: the names, then the lengths, then the data.
QByteArray flat(const std::vector<std::pair<QByteArray, QByteArray>> &entries)
{
    // The header is 16 bytes: the four letters, a zero, version 3 and the number of entries. Names
    // carry their length in front, while the lengths of the contents stand together in a table, so
    // names, lengths and data must all keep the same order.
    QByteArray out = "rtfd" + uint32(0) + uint32(3) + uint32(quint32(entries.size()));
    for (const auto &entry : entries)
        out += uint32(quint32(entry.first.size())) + entry.first;
    for (const auto &entry : entries)
        out += uint32(quint32(entry.second.size()));
    for (const auto &entry : entries)
        out += entry.second;
    return out;
}

} // namespace

TEST(FlatRtfd, RoundTripsAttachments)
{
    // The length 10 is given because the bytes hold a null; taken as a plain C string they would
    // end after eight.
    const TextAttachment png {"Pasted Graphic.png", QByteArray("\x89PNG\r\n\x1a\n\0\1", 10), "public.png"};
    // The name has a letter outside ASCII, and 70000 bytes is more than a 16-bit length could
    // hold.
    const TextAttachment jpeg {"photo ü.jpeg", QByteArray(70000, 'j'), "public.jpeg"};
    // With no extension and no type, the type must come back empty and not be filled in with a
    // guess.
    const TextAttachment unknown {"notes", "text", ""};
    std::vector<AttributedString> cases;
    // An empty string is a case too: it must still be written as a readable folder.
    cases.emplace_back();
    AttributedString text;
    text.append("No attachments, only text 😀", attributes());
    cases.push_back(text);
    AttributedString pictures;
    pictures.append("Look: ", attributes());
    pictures.append(Object, attributes(png));
    pictures.append(" and ", attributes());
    pictures.append(Object, attributes(jpeg));
    pictures.append(Object, attributes(unknown));
    pictures.append("\n", attributes());
    // The same file twice is stored once.
    pictures.append(Object, attributes(png));
    cases.push_back(pictures);

    for (const AttributedString &string : cases) {
        const QByteArray data = FlatRtfd::write(string);
        EXPECT_TRUE(FlatRtfd::looksLikeRtfd(data));
        platform::Error error;
        const auto read = FlatRtfd::read(data, &error);
        ASSERT_TRUE(read) << error.description().toStdString();
        EXPECT_EQ(*read, string) << string.string().toStdString();
    }
    EXPECT_EQ(FlatRtfd::write(pictures).count("\x89PNG"), 1);
    // The first 16 bytes reach up to and including the entry count, so this shows that text
    // without attachments is stored as a single entry.
    EXPECT_EQ(FlatRtfd::write(text).left(16), flat({{"TXT.rtf", ""}}).left(16));
}

TEST(FlatRtfd, SkipsTheFolderOwnNames)
{
    // Serialised folders may carry their preferred name as entries of their own, each a count and a name.
    const QByteArray folderName = uint32(1) + uint32(5) + "Notes";
    // The two name entries come before TXT.rtf, so the text must be found by its name and not by
    // its position.
    const QByteArray data = flat({{"__@PreferredName@__", folderName}, {"__@UTF8PreferredName@__", folderName},
        {"TXT.rtf", "{\\rtf1\\ansi Hi {{\\NeXTGraphic p.png \\width20 \\height20}\\'ac}}"}, {"p.png", "P"}});
    platform::Error error;
    const auto read = FlatRtfd::read(data, &error);
    ASSERT_TRUE(read) << error.description().toStdString();
    EXPECT_EQ(read->string(), "Hi " + Object);
    EXPECT_EQ(read->attributeAtIndex(name::Attachment, 3).value<TextAttachment>().contents, "P");
}

// Names are settled while writing and seen by reading back. A second "a.png" with other contents
// becomes "a 2.png", and slashes become underscores. An empty name turns into "Attachment".
// "TXT.rtf" belongs to the text entry, so an attachment of that name is renamed too, and gets
// "Attachment 2" because "Attachment" is taken.
TEST(FlatRtfd, MakesFileNamesUniqueAndSafe)
{
    AttributedString string;
    for (const TextAttachment &attachment : {TextAttachment {"a.png", "one", ""}, TextAttachment {"a.png", "two", ""},
             TextAttachment {"../x/y", "three", ""}, TextAttachment {"", "four", ""},
             TextAttachment {"TXT.rtf", "five", ""}})
        string.append(Object, attributes(attachment));
    const auto read = FlatRtfd::read(FlatRtfd::write(string), nullptr);
    ASSERT_TRUE(read);
    QStringList names;
    QList<QByteArray> contents;
    // The string was built from object characters alone, so there is an attachment at each index.
    for (qsizetype i = 0; i < read->length(); ++i) {
        const auto attachment = read->attributeAtIndex(name::Attachment, i).value<TextAttachment>();
        names << attachment.fileName;
        contents << attachment.contents;
    }
    EXPECT_EQ(names, (QStringList {"a.png", "a 2.png", ".._x_y", "Attachment", "Attachment 2"}));
    EXPECT_EQ(contents, (QList<QByteArray> {"one", "two", "three", "four", "five"}));
}

// The entries and the text they stand for spend from one budget: an attachment costs its contents at each reference.
TEST(FlatRtfd, SpendsFromItsReadBudget)
{
    QByteArray rtf = "{\\rtf1 ";
    for (int i = 0; i < 50; ++i)
        rtf += "{{\\NeXTGraphic p.png}\\'ac}";
    const QByteArray data = flat({{"TXT.rtf", rtf + "}"}, {"p.png", QByteArray(1000, 'p')}});
    platform::Error error;
    // Fifty references of 1000 bytes cost 50,000, and the fifty object characters two bytes each,
    // 100 more. So 50,099 is one byte short and 50,100 is enough. The second set of limits has
    // bytes to spare but a single node.
    for (const platform::ReadLimits limits :
        {platform::ReadLimits {1000, 50'099, 64}, platform::ReadLimits {1, 1 << 20, 64}}) {
        platform::ReadBudget budget(limits);
        EXPECT_FALSE(FlatRtfd::read(data, &error, &budget));
        // The budget's own error must come through unchanged, not be replaced by one from the
        // folder's domain.
        EXPECT_EQ(error, budget.error());
    }
    platform::ReadBudget enough(platform::ReadLimits {1000, 50'100, 64});
    const auto read = FlatRtfd::read(data, &error, &enough);
    ASSERT_TRUE(read) << error.description().toStdString();
    EXPECT_EQ(read->length(), 50);
}

TEST(FlatRtfd, RefusesDamagedFiles)
{
    const QByteArray rtf = "{\\rtf1 a{{\\NeXTGraphic p.png}\\'ac}}";
    const QByteArray good = flat({{"TXT.rtf", rtf}, {"p.png", "P"}});
    // The undamaged bytes have to read first; otherwise the truncated and trailing cases below
    // could fail for a reason other than their one changed byte.
    ASSERT_TRUE(FlatRtfd::read(good, nullptr));
    struct Case
    {
        const char *what;
        QByteArray data;
        QString domain;
    };
    QByteArray tooMany = "rtfd" + uint32(0) + uint32(3) + uint32(FlatRtfd::MaximumEntries + 1);
    // The length sits close to the top of the 32-bit range. The data would start at offset 31, and
    // 31 + 0xFFFFFFF0 wraps to 15 in 32 bits, which would look like a position inside the file.
    QByteArray hugeLength = "rtfd" + uint32(0) + uint32(3) + uint32(1) + uint32(7) + "TXT.rtf" + uint32(0xFFFFFFF0u);
    // The last two folders are well formed and the fault lies in their text, so the error must
    // keep the RTF reader's domain.
    const Case cases[] = {
        {"not RTFD", "{\\rtf1 x}", FlatRtfd::ErrorDomain},
        {"header only", "rtfd", FlatRtfd::ErrorDomain},
        {"unknown version", "rtfd" + uint32(0) + uint32(2) + uint32(1), FlatRtfd::ErrorDomain},
        {"not zero before the version", "rtfd" + uint32(1) + uint32(3) + uint32(1), FlatRtfd::ErrorDomain},
        {"no entries", flat({}), FlatRtfd::ErrorDomain},
        {"too many entries", tooMany, FlatRtfd::ErrorDomain},
        {"a length past the end", hugeLength, FlatRtfd::ErrorDomain},
        {"truncated", good.left(good.size() - 1), FlatRtfd::ErrorDomain},
        {"trailing bytes", good + "x", FlatRtfd::ErrorDomain},
        {"no TXT.rtf", flat({{"p.png", "P"}}), FlatRtfd::ErrorDomain},
        {"TXT.rtf twice", flat({{"TXT.rtf", rtf}, {"TXT.rtf", rtf}, {"p.png", "P"}}), FlatRtfd::ErrorDomain},
        {"a name twice", flat({{"TXT.rtf", rtf}, {"p.png", "P"}, {"p.png", "Q"}}), FlatRtfd::ErrorDomain},
        {"a path for a name", flat({{"TXT.rtf", rtf}, {"../p.png", "P"}}), FlatRtfd::ErrorDomain},
        {"an empty name", flat({{"TXT.rtf", rtf}, {"", "P"}}), FlatRtfd::ErrorDomain},
        {"a name that is not UTF-8", flat({{"TXT.rtf", rtf}, {"\xff.png", "P"}}), FlatRtfd::ErrorDomain},
        {"a missing attachment", flat({{"TXT.rtf", rtf}}), platform::RtfReader::ErrorDomain},
        {"bad RTF inside", flat({{"TXT.rtf", "{\\rtf1 x"}}), platform::RtfReader::ErrorDomain},
    };
    for (const Case &c : cases) {
        platform::Error error;
        EXPECT_FALSE(FlatRtfd::read(c.data, &error)) << c.what;
        EXPECT_EQ(error.domain(), c.domain) << c.what;
    }
}
