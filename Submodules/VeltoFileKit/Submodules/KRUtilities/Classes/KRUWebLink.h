#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// A page of the maker's web site (the deployment's web host) with the query's values percent-escaped as UTF-8.
// Invalid when the deployment names no web host or the result is not a valid URL, so that nothing is sent.
QUrl KRUWebLink(const QString &scheme, const QString &path, const QList<QPair<QString, QString>> &query);
