// The script helper: runs the scripts of a program's expansions in a process of its own, with the bridge's calls
// going back to the program over the channel on descriptor 3 (VLQSJavaScriptHelperProtocol). The program kills it
// when a run outlasts its budget; its address space is limited, so a script cannot take the machine's memory.

#include "Common/Expansion/VLQSJavaScriptHelperProtocol.h"
#include "Platform/Services/Channel/FramedChannel.h"
#include "QmlJavaScriptSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QVariant>

#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace VLQSJavaScriptHelperProtocol;

// The bridge: each call a round trip to the program, which holds the real one.
class RemoteHost final : public VLQSJavaScriptSession::Host
{
public:
    explicit RemoteHost(platform::FramedChannel &channel)
        : m_channel(channel)
    { }

    bool appendScriptOutput(const QString &text) override
    {
        return call(AppendOutput, TriggeringAbbreviation, text, nullptr);
    }
    bool scriptValue(ScriptProperty property, QVariant *value) override
    {
        return call(GetValue, property, QVariant(), value);
    }
    bool setScriptValue(ScriptProperty property, const QVariant &value) override
    {
        return call(SetValue, property, value, nullptr);
    }
    QString scriptFailureMessage() const override { return m_failure; }

private:
    bool call(CallKind kind, ScriptProperty property, const QVariant &value, QVariant *answer)
    {
        QByteArray message;
        // A value of a type the stream cannot carry (a function inside an object) goes as none.
        if (!encode(&message, Call, quint8(kind), qint32(property), value))
            encode(&message, Call, quint8(kind), qint32(property), QVariant());
        if (m_channel.send(message) != platform::FramedChannel::Status::Ok
            || m_channel.receive(&message) != platform::FramedChannel::Status::Ok)
            programGone();
        Decoder reply(message);
        const bool succeeded = reply.take<bool>();
        const QVariant replyValue = reply.take<QVariant>();
        m_failure = reply.take<QString>();
        if (reply.kind() != Reply || !reply.ok())
            programGone();
        if (answer)
            *answer = replyValue;
        return succeeded;
    }

    // Nothing is left to do for a program that went away or broke the protocol; the engine is not unwound.
    [[noreturn]] static void programGone() { ::_exit(2); }

    platform::FramedChannel &m_channel;
    QString m_failure;
};

// What is mapped now (the libraries, and the shadow memory of a sanitized build) plus `headroom`.
void limitAddressSpace(qint64 headroom)
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return;
    const qint64 pages = statm.readLine().split(' ').value(0).toLongLong();
    const rlim_t size = rlim_t(pages * ::sysconf(_SC_PAGESIZE) + headroom);
    const rlimit addressSpace {size, size};
    ::setrlimit(RLIMIT_AS, &addressSpace);
    // A crash is a script's fault, not something to keep.
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

} // namespace

int main(int argc, char **argv)
{
    // The one argument: the address space a script may use on top of the helper's own, in MiB.
    const qint64 headroomMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
    QCoreApplication application(argc, argv);
    platform::FramedChannel channel(3);
    RemoteHost host(channel);
    // The first run in a process sets up what every later one shares; done here, so that it is not taken from a
    // script's budget. Then a fresh engine, made ahead, so that a session's first run does not wait for it.
    auto session = makeQmlJavaScriptSession(host);
    session->evaluate(QStringLiteral("String([new Date(0), /x/.test('x'), JSON.stringify({a: [1]})].map(String))"),
        std::chrono::seconds(10));
    session = makeQmlJavaScriptSession(host);
    limitAddressSpace(headroomMiB << 20);

    QByteArray message;
    encode(&message, Ready);
    if (channel.send(message) != platform::FramedChannel::Status::Ok)
        return 0;
    for (;;) {
        if (channel.receive(&message) != platform::FramedChannel::Status::Ok)
            return 0;
        Decoder request(message);
        switch (request.kind()) {
        case Evaluate: {
            const QString source = request.take<QString>();
            const qint64 limitMs = request.take<qint64>();
            if (!request.ok())
                return 1;
            const auto outcome = session->evaluate(source, std::chrono::milliseconds(limitMs));
            encode(&message, Evaluated, qint32(outcome));
            break;
        }
        case ResultText:
            encode(&message, Text, session->resultText());
            break;
        case NewSession:
            session.reset();
            session = makeQmlJavaScriptSession(host);
            encode(&message, Ready);
            break;
        default:
            return 1;
        }
        if (channel.send(message) != platform::FramedChannel::Status::Ok)
            return 0;
    }
}
