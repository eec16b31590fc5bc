#pragma once

#include <QUrl>

class VLQSURLExtensions
{
public:
    // Two file URLs name the same file when their paths are equal or differ
    // only by one trailing slash. An empty `other` stands for none.
    static bool vlqs_IsEqualToFileURL(const QUrl &url, const QUrl &other);
};
