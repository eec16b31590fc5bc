#include "Platform/Services/Keychain/SecretServiceKeychain.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <qt6keychain/keychain.h>

namespace platform {

namespace {

// Items carry the program's own prefix, so that they never meet another program's of the same service name.
QString itemService(const QString &service)
{
    return QStringLiteral("Quillspinner ") + service;
}

Keychain::ErrorCode codeFor(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::EntryNotFound:
        return Keychain::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Keychain::AccessDenied;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Keychain::NoBackend;
    default:
        return Keychain::OtherError;
    }
}

// QtKeychain's jobs and their Secret Service connection belong to the application's thread: a job run from another
// thread crashed the program's event loop later. Other threads wait there for the answer.
template<class Work> auto onApplicationThread(Work &&work)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread())
        return work();
    decltype(work()) result {};
    DispatchQueue::main().sync([&] { result = work(); });
    return result;
}

// Runs the job to its end; false with `error` set when it failed.
bool run(QKeychain::Job &job, Error *error)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (job.error() == QKeychain::NoError)
        return true;
    const QString text = job.errorString();
    Error::set(error, Error(Keychain::kErrorDomain, codeFor(job.error()), text, {{Error::FailureReasonKey, text}}));
    return false;
}

} // namespace

std::optional<QString> SecretServiceKeychain::readPassword(const QString &service, const QString &account, Error *error)
{
    return onApplicationThread([&]() -> std::optional<QString> {
        QKeychain::ReadPasswordJob job(itemService(service));
        job.setKey(account);
        if (!run(job, error))
            return std::nullopt;
        return job.textData();
    });
}

bool SecretServiceKeychain::storePassword(
    const QString &service, const QString &account, const QString &password, Error *error)
{
    return onApplicationThread([&] {
        QKeychain::WritePasswordJob job(itemService(service));
        job.setKey(account);
        job.setTextData(password);
        return run(job, error);
    });
}

bool SecretServiceKeychain::deletePassword(const QString &service, const QString &account, Error *error)
{
    return onApplicationThread([&] {
        QKeychain::DeletePasswordJob job(itemService(service));
        job.setKey(account);
        return run(job, error);
    });
}

} // namespace platform
