#pragma once

#include <QMainWindow>
#include <QStringList>

class QLabel;
class QListWidget;

// The application's window until the group list screen comes: the library's group names, or why it did not load.
class LibraryWindow : public QMainWindow
{
public:
    explicit LibraryWindow(QWidget *parent = nullptr);

    void showGroups(const QStringList &names);
    void showLoadError(const QString &message);

    QString status() const;
    QStringList groupNames() const;

private:
    QLabel *m_status;
    QListWidget *m_groups;
};
