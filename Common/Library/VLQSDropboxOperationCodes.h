#pragma once

#include <QtGlobal>

// The code the sync controller gives each Dropbox transfer; it comes back in the transfer's reports.
enum VLQSDropboxOperationCode : qint32 {
    kDropboxOpPointerDownload = 1,
    kDropboxOpFileMetadata = 2,
    kDropboxOpFileDownload = 3,
    kDropboxOpExistsCheck = 4,
    kDropboxOpStoreDownloadDate = 5,
    kDropboxOpStoreUploadDate = 6,
    kDropboxOpCreateFolder = 7,
    kDropboxOpFileUpload = 8,
    kDropboxOpFileReplace = 9,
    kDropboxOpPackageMetadata = 12,
    kDropboxOpPackageFinalDownload = 13,
    kDropboxOpPackageFileDownload = 14,
    kDropboxOpPackageFileReplace = 20,
    kDropboxOpPackageFileNew = 21,
    kDropboxOpPackageExistsCheck = 24,
    kDropboxOpDelete = 26,
};
