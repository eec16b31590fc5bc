#include "Common/Library/DXUUID.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class DXUUIDSubclass : public DXUUID
{
public:
    using DXUUID::DXUUID;
};

} // namespace

TEST(DXUUIDTest, CreateUUIDStringGivesNewUpperCaseStrings)
{
    const QRegularExpression pattern(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString first = DXUUID::createUUIDString();
    const QString second = DXUUID::uuidString();
    EXPECT_TRUE(pattern.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(pattern.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
    EXPECT_TRUE(pattern.match(*DXUUID::uuid()->string()).hasMatch());
}

TEST(DXUUIDTest, EqualityNeedsTheSameClassAndString)
{
    const auto a = DXUUID::uuidWithString(QStringLiteral("not-a-uuid"));
    const auto b = DXUUID::uuidWithString(QStringLiteral("not-a-uuid"));
    const auto other = DXUUID::uuidWithString(QStringLiteral("something else"));
    const DXUUIDSubclass subclass(QStringLiteral("not-a-uuid"));
    const DXUUID empty;
    const DXUUID alsoEmpty;
    const DXUUID fromNull {QString()};

    EXPECT_EQ(*a->string(), QStringLiteral("not-a-uuid")) << "kept unchanged, without a syntax check";
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(other.get()));
    EXPECT_FALSE(a->isEqual(&subclass));
    EXPECT_FALSE(subclass.isEqual(a.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_FALSE(empty.isEqual(&alsoEmpty));
    EXPECT_FALSE(empty.isEqual(&empty));
    EXPECT_FALSE(fromNull.string().has_value());
    EXPECT_TRUE(DXUUID(QStringLiteral("")).isEqual(DXUUID::uuidWithString(QStringLiteral("")).get()));
}

TEST(DXUUIDTest, CopyHoldsTheSameString)
{
    const auto original = DXUUID::uuid();
    const auto copy = original->copy();
    EXPECT_NE(copy.get(), original.get());
    EXPECT_TRUE(copy->isEqual(original.get()));
    EXPECT_FALSE(DXUUID().copy()->string().has_value());
}

TEST(DXUUIDTest, DescriptionShowsAddressAndString)
{
    const auto value = DXUUID::uuidWithString(QStringLiteral("ABC"));
    const QString expectedAddress
        = QStringLiteral("%1").arg(QString::number(reinterpret_cast<quintptr>(value.get()), 16).toUpper(), 16);
    EXPECT_EQ(value->description(), QStringLiteral("<DXUUID: ") + expectedAddress + QStringLiteral(">: ABC"));
    EXPECT_TRUE(DXUUID().description().endsWith(QStringLiteral(">: (null)")));
}
