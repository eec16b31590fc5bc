#include "Platform/Services/System/SystemNotify.h"

#include <QCoreApplication>

#include <thread>
#include <vector>

// Posts each argument as a system-wide notification, each from a thread of its own, then exits.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::thread> threads;
    for (const QString &name : app.arguments().mid(1))
        threads.emplace_back([name] { platform::SystemNotify::post(name); });
    for (std::thread &thread : threads)
        thread.join();
    return 0;
}
