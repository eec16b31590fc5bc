// Another process that stores, reads and deletes passwords in the desktop's Secret Service, for the keychain tests
// under a private session bus. Usage: keychain_peer store SERVICE ACCOUNT PASSWORD | read SERVICE ACCOUNT |
// delete SERVICE ACCOUNT. Prints "ok [secret]" or "error <code> <reason>"; exits 0 on success.

#include "Platform/Services/Keychain/SecretServiceKeychain.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    if (args.size() < 3)
        return 2;
    platform::SecretServiceKeychain keychain;
    platform::Error error;
    QTextStream out(stdout);
    bool ok = false;
    QString secret;
    if (args[0] == QLatin1String("store") && args.size() == 4) {
        ok = keychain.storePassword(args[1], args[2], args[3], &error);
    } else if (args[0] == QLatin1String("read")) {
        const std::optional<QString> found = keychain.readPassword(args[1], args[2], &error);
        ok = bool(found);
        secret = found.value_or(QString());
    } else if (args[0] == QLatin1String("delete")) {
        ok = keychain.deletePassword(args[1], args[2], &error);
    } else {
        return 2;
    }
    if (ok)
        out << "ok" << (secret.isEmpty() ? QString() : QStringLiteral(" ") + secret) << "\n";
    else
        out << "error " << error.code() << " " << error.description() << "\n";
    return ok ? 0 : 1;
}
