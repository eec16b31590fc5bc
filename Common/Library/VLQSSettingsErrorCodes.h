#pragma once

#include <QtGlobal>

// The codes of the settings errors (domain VLQSSCErrorDomain), one per entry of the table in
// Common/Storage/SnippetsError.cpp. The values are stored in reports and compared by peers: never renumber.
enum VLQSSCErrorCode : qint32 {
    VLQSSCErrorWriteFailed = 1,
    VLQSSCErrorSerializationFailed = 2,
    VLQSSCErrorNoSnippetsOrGroups = 3,
    VLQSSCErrorWriteException = 4,
    VLQSSCErrorReadException = 5,
    VLQSSCErrorUnknownFormat = 6,
    VLQSSCErrorLinkToLink = 7,
    VLQSSCErrorBadLink = 8,
    VLQSSCErrorBadBookmark = 9,
    VLQSSCErrorNothingAtBookmark = 10,
    VLQSSCErrorAccessDenied = 11,
    VLQSSCErrorReadFailed = 12,
    VLQSSCErrorFolderInaccessible = 13,
    VLQSSCErrorFolderNotFile = 14,
    VLQSSCErrorNotPackage = 15,
    VLQSSCErrorNotWritable = 16,
    VLQSSCErrorDeleteFailed = 17,
    VLQSSCErrorNoDefaultSettings = 18,
    // Also a read or write refused while another runs, or replaced by a newer one.
    VLQSSCErrorNotInitialized = 19,
    VLQSSCErrorNotSymlink = 20,
    VLQSSCErrorDropboxNameChanged = 22,
    VLQSSCErrorDropboxDeleted = 23,
    VLQSSCErrorDropboxNotPackage = 24,
    VLQSSCErrorDropboxFailed = 25,
    VLQSSCErrorFetchFailed = 26,
};
