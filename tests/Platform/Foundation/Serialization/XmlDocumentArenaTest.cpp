#include "Platform/Foundation/Serialization/XmlDocumentArena.h"

#include "Platform/Foundation/Serialization/PropertyList.h"

#include "tests/TestSupport.h"

#include <QVariantMap>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstring>
#include <thread>

using platform::XmlDocumentArena;

namespace {

constexpr std::size_t largeDocument = std::size_t(64) << 20;

} // namespace

// A library large enough to be parsed in an arena reads the same as a small one.
TEST(XmlDocumentArena, LargePropertyListsReadWhole)
{
    const auto python = qstest::runPython(QStringLiteral(
        "import plistlib, sys\n"
        "items = [{'name': 'caf\\u00e9 & <%d>' % i, 'count': i, 'on': i % 2 == 0} for i in range(40000)]\n"
        "sys.stdout.buffer.write(plistlib.dumps({'items': items}))\n"));
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    ASSERT_GT(python.out.size(), 2 << 20);

    platform::Error error;
    const QVariantList items = platform::PropertyList::read(python.out, &error).toMap().value("items").toList();
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    ASSERT_EQ(items.size(), 40000);
    for (const int i : {0, 1, 20000, 39999}) {
        const QVariantMap item = items[i].toMap();
        EXPECT_EQ(item.value("name").toString(), QStringLiteral("café & <%1>").arg(i));
        EXPECT_EQ(item.value("count").toLongLong(), i);
        EXPECT_EQ(item.value("on").toBool(), i % 2 == 0);
    }
}

// Documents made outside an arena, before it or on another thread, keep malloc's memory
// (the sanitizers see a wrong free or a leak); nested arenas each free their own.
TEST(XmlDocumentArena, OnlyDocumentsInsideTakeItsMemory)
{
    EXPECT_FALSE(XmlDocumentArena::isActive());
    {
        const XmlDocumentArena small(1024);
        EXPECT_FALSE(XmlDocumentArena::isActive());
    }

    const char text[] = "<a><b>before</b></a>";
    auto before = std::make_unique<pugi::xml_document>();
    ASSERT_TRUE(before->load_buffer(text, std::strlen(text)));
    {
        const XmlDocumentArena outer(largeDocument);
        if (!XmlDocumentArena::isActive())
            GTEST_SKIP() << "no transparent huge pages here";
        before.reset();

        pugi::xml_document inOuter;
        ASSERT_TRUE(inOuter.load_string("<a><b>outer</b></a>"));
        std::thread([] {
            EXPECT_FALSE(XmlDocumentArena::isActive());
            pugi::xml_document elsewhere;
            EXPECT_TRUE(elsewhere.load_string("<a><b>other thread</b></a>"));
        }).join();
        {
            const XmlDocumentArena inner(largeDocument);
            pugi::xml_document inInner;
            ASSERT_TRUE(inInner.load_string("<a><b>inner</b></a>"));
            // The outer arena's nodes may be freed while the inner one is current.
            inOuter.first_child().remove_child("b");
            EXPECT_STREQ(inInner.child("a").child_value("b"), "inner");
        }
        EXPECT_TRUE(XmlDocumentArena::isActive());
        EXPECT_FALSE(inOuter.first_child().child("b"));
    }
    EXPECT_FALSE(XmlDocumentArena::isActive());
}
