#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

// One file or folder: a local file (a document to export) or an item on a service (a remote path, a directory flag
// and the service's own object for it).
class VFKFileObject
{
public:
    VFKFileObject() = default;
    explicit VFKFileObject(const QUrl &url);
    VFKFileObject(const QString &remotePath, bool isDirectory);
    virtual ~VFKFileObject() = default;

    static std::shared_ptr<VFKFileObject> initWithURL(const QUrl &url);
    static std::shared_ptr<VFKFileObject> initWithRemotePath(const QString &remotePath, bool isDirectory);

    // The local folder imported files are written into; kept for the life of the process.
    static void setImportDirectoryURL(const QUrl &url);
    static QUrl importDirectoryURL();
    // The import folder with `fileName` appended; none without an import folder, or when the name could leave it
    // (empty, ".", "..", a "/" or a NUL: names come from servers).
    static QUrl localImportURLWithFilename(const QString &fileName);
    // Whether a name from a server may become the name of a local file.
    static bool isSafeLocalName(const QString &name);

    QUrl localImportURL() const;

    // Same class (or a subclass) and equal file URLs; objects without a file URL equal none.
    bool isEqual(const VFKFileObject &other) const;
    QString description() const;

    QString fileName() const;
    QString escapedFileName() const;
    QDateTime lastModifiedDate() const;
    bool isDirectory() const;

    const QUrl &filePathURL() const { return m_filePathURL; }
    void setFilePathURL(const QUrl &url) { m_filePathURL = url; }
    const QString &remotePath() const { return m_remotePath; }
    void setRemotePath(const QString &path) { m_remotePath = path; }
    bool directory() const { return m_directory; }
    void setDirectory(bool directory) { m_directory = directory; }
    const QVariant &remoteDataObject() const { return m_remoteDataObject; }
    void setRemoteDataObject(const QVariant &object) { m_remoteDataObject = object; }

private:
    QUrl m_filePathURL;
    QString m_remotePath;
    bool m_directory = false;
    QVariant m_remoteDataObject;
};

// Path helpers of the kit: last component and the rest, as the platform's path operations give them.
QString VFKLastPathComponent(const QString &path);
QString VFKDeletingLastPathComponent(const QString &path);
QString VFKAppendingPathComponent(const QString &path, const QString &component);
QString VFKPathExtension(const QString &path);

Q_DECLARE_METATYPE(std::shared_ptr<VFKFileObject>)
