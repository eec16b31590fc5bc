#pragma once

#include "Platform/Foundation/Serialization/ReadBudget.h"
#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QVariant>

#include <optional>
#include <vector>

namespace platform {

// Reads the binary form ("bplist00"): objects found through the offset table
// named by the 32-byte trailer. Every offset, count and reference is checked
// against the data; objects referenced more than once are read once and shared,
// but cost the budget as much as a copy each time; a reference back to an object
// being read is an error. A UTF-16 string's lone surrogates read as U+FFFD, so
// that one damaged string does not cost the whole file and the writers never
// meet one.
class PropertyListBinaryReader
{
public:
    explicit PropertyListBinaryReader(const QByteArray &data, const ReadLimits &limits = ReadLimits());
    // Spends from the caller's budget, which must outlive the reader.
    PropertyListBinaryReader(const QByteArray &data, ReadBudget &budget);

    // An invalid QVariant and `error` set when the data is not a property list.
    QVariant read(Error *error);

private:
    enum class State : quint8 { Unread, Reading, Read };

    // What an object read once costs each further time it is referred to.
    struct Expanded
    {
        qint64 nodes = 0;
        qint64 bytes = 0;
        int height = 0; // containers, itself included
    };

    bool readTrailer();
    bool readObject(quint64 index, int depth, QVariant &value);
    bool readCount(quint64 &position, quint8 marker, quint64 &count);
    bool readReference(quint64 position, quint64 &index);
    bool fits(quint64 position, quint64 length) const;
    quint64 readUnsigned(quint64 position, int size) const;
    bool fail(const QString &what, quint64 offset, qint64 code = 3840);
    bool overrun(quint64 offset);

    const uchar *m_bytes;
    quint64 m_size;
    int m_offsetSize = 0;
    int m_referenceSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_topObject = 0;
    quint64 m_offsetTableOffset = 0;
    std::vector<QVariant> m_objects;
    std::vector<State> m_states;
    std::vector<Expanded> m_expanded;
    std::optional<ReadBudget> m_ownBudget;
    ReadBudget &m_budget;
    Error m_error;
};

} // namespace platform
