#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>

// What a program and its script helper say to each other (platform::FramedChannel messages): a kind, then its
// fields in QDataStream's form. The helper runs the scripts, so that one that crashes the engine, loops where it
// cannot be interrupted or takes all memory costs a helper and never the program.
namespace VLQSJavaScriptHelperProtocol {

// The helper program, installed beside the modules.
inline QString program()
{
    return QStringLiteral("quillspinner-scripts");
}

enum Kind : quint8 {
    // Program to helper.
    Evaluate = 1, // QString source, qint64 time limit in ms; answered by Calls, then Evaluated
    ResultText = 2, // answered by Text
    Reply = 3, // to a Call: bool succeeded, QVariant value, QString failure message
    NewSession = 4, // drops the engine for a fresh one; answered by Ready
    // Helper to program.
    Ready = 10, // once started, and after each NewSession
    Call = 11, // quint8 CallKind, qint32 Host::ScriptProperty, QVariant value (the text for AppendOutput)
    Evaluated = 12, // qint32 VLQSJavaScriptSession::Outcome
    Text = 13, // QString
};

enum CallKind : quint8 { AppendOutput, GetValue, SetValue };

// False when a field cannot be written (a value of a type QDataStream does not know).
template<typename... Fields> bool encode(QByteArray *message, Kind kind, const Fields &...fields)
{
    message->clear();
    QDataStream stream(message, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_4);
    stream << quint8(kind);
    ((stream << fields), ...);
    return stream.status() == QDataStream::Ok;
}

class Decoder
{
public:
    explicit Decoder(const QByteArray &message)
        : m_stream(message)
    {
        m_stream.setVersion(QDataStream::Qt_6_4);
        quint8 kind = 0;
        m_stream >> kind;
        m_kind = Kind(kind);
    }

    Kind kind() const { return m_kind; }
    template<typename T> T take()
    {
        T value {};
        m_stream >> value;
        return value;
    }
    // False once a field was missing or malformed.
    bool ok() const { return m_stream.status() == QDataStream::Ok; }

private:
    QDataStream m_stream;
    Kind m_kind;
};

} // namespace VLQSJavaScriptHelperProtocol
