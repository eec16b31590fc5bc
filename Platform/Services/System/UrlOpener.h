#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {

// Opens URLs with the desktop's handlers (xdg-utils), and hands URLs from other processes of the same user to the
// running instance: one local socket per scheme in socketFolder(), one UTF-8 URL and a newline per connection.
// The application's own socket ("@" and its name, which no scheme can be) takes an empty line: "come to the front".
// Listening is main-thread only; handlers run on the main queue.
class UrlOpener
{
public:
    inline static const QString ErrorDomain = QStringLiteral("UrlOpenerErrorDomain");
    enum ErrorCode {
        // The socket folder is missing and cannot be made, or is not the user's own with mode 0700.
        FolderRefusedError = 1,
        SocketError = 2,
        // Another process listens on the socket already.
        ListenerRunningError = 3,
    };
    // Who opened a URL that reached a listener.
    struct Sender
    {
        // Opened by this very process (openURL found its own listener).
        bool thisProcess = false;
        // The opening process, from the socket's peer credentials (this process's own with thisProcess); 0 when
        // unknown (started through xdg-open).
        qint64 pid = 0;
        // A later launch of this very program handed the URL over: whoever started it (a browser through xdg-open,
        // any link) is unknown.
        bool launch = false;
        // As an application delegate's source application: ThisProcessSource, "pid:<n>", or empty when unknown (a
        // launch too).
        QString sourceApplication() const;
        // The sender a source application names; unknown for anything else.
        static Sender fromSourceApplication(const QString &source);
    };
    inline static const QString ThisProcessSource = QStringLiteral("@this-process");
    using URLHandler = std::function<void(const QUrl &url, const Sender &sender)>;

    // Hands the URL to a live listener of its scheme: this process's own handler directly (on the main queue), or
    // another process's over its socket. Only when none listens, starts xdg-open (xdg-email for mailto:) on it
    // without waiting. False when the URL is invalid or has no scheme, or nothing could take it.
    static bool openURL(const QUrl &url);
    // As openURL, but a URL of a scheme this process listens for reaches its handler as sent by `sender`: an answer
    // to a request goes back with the request's own sender, never as this process's own.
    static bool openURL(const QUrl &url, const Sender &sender);
    // Whether the desktop names a handler for the URL's scheme.
    static bool canOpenURL(const QUrl &url);

    // The private per-user folder of what lives only while the session does: $XDG_RUNTIME_DIR/quillspinner, or
    // without it $QUILLSPINNER_HOME/.runtime, which must then belong to the user with mode 0700 (a folder of the
    // user's own that is not is made 0700). Made (0700) when `create` is set; empty with `error` when it cannot be
    // used.
    static QString runtimeFolder(bool create, Error *error = nullptr);
    // runtimeFolder()/urls, on the same terms.
    static QString socketFolder(bool create, Error *error = nullptr);

    // Limits of the listening side: connections waiting for their line (the oldest goes when one more comes), bytes
    // buffered for all of them, and how long one may stay silent.
    static constexpr int MaximumPendingConnections = 32;
    static constexpr qsizetype MaximumBufferedBytes = 8 * 1024 * 1024;
    static constexpr int IdleTimeoutMs = 5000;
    // Tests shorten the idle time-out; 0 puts it back.
    static void setIdleTimeoutForTesting(int milliseconds);
    // A URL handed over by a later launch of this program comes from a sender nobody knows. A driver that runs the
    // application names the application's program here, before listening, so its launches count as launches too;
    // empty puts back this program.
    static void setLaunchingProgramForTesting(const QString &executable);
    // Connections this opener holds open now, waiting for their line, and what they have buffered.
    int pendingConnectionCount() const;
    qsizetype bufferedByteCount() const;

    // Hands the URL to the listener of its scheme; true when a live listener took it.
    static bool deliver(const QUrl &url);
    // Sends the empty line to the application's own socket; true when a running instance took it.
    static bool activate(const QString &applicationName);

    UrlOpener();
    // Stops listening and removes the sockets it made.
    ~UrlOpener();
    UrlOpener(const UrlOpener &) = delete;
    UrlOpener &operator=(const UrlOpener &) = delete;

    // Listens on one socket per scheme; each valid URL of that scheme goes to `handler`. A socket file without a
    // listener is replaced; a live listener is left alone and answered with ListenerRunningError. On error nothing
    // listens.
    bool listen(const QStringList &schemes, URLHandler handler, Error *error = nullptr);
    // Listens on the application's own socket; each empty line runs `handler`.
    bool listenForActivation(const QString &applicationName, std::function<void()> handler, Error *error = nullptr);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
