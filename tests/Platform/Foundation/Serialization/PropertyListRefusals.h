#pragma once

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Error.h"

#include <gtest/gtest.h>

// Every case of a table of damaged property lists ({name, data, expected part of the description}) reads as no
// value with a located PropertyListError.
template<typename Cases> void expectPropertyListRefusals(const Cases &cases)
{
    for (const auto &c : cases) {
        platform::Error error;
        const QVariant value = platform::PropertyList::read(c.data, &error);
        EXPECT_FALSE(value.isValid()) << c.name;
        EXPECT_EQ(error.domain(), "PropertyListError") << c.name;
        EXPECT_TRUE(error.description().contains(QLatin1StringView(c.expected)))
            << c.name << ": " << error.description().toStdString();
        EXPECT_TRUE(error.userInfo().contains("offset")) << c.name;
    }
}
