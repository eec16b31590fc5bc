#pragma once

// The one way tests, test tools and benchmarks put a library into the store.

#include "Common/Library/VLQSSnippetsController.h"

#include <QVariantMap>

#include <optional>

namespace qstest {

enum class MarkLoaded { Yes, No };

// Makes `groups` the store's library, `settings` its settings and `statistics` its statistics, in one transaction
// on the access queue that saves and notifies nothing, as a change of the model is made. The dirty marks stay as
// they are (a new group's, and a fresh store's, are dirty); the settings' properties (the expansion mode) follow.
// MarkLoaded::Yes counts the library as loaded, as the typing paths and saves need; No leaves that as it was, for a
// store that only builds files.
void installLibrary(VLQSSnippetsController &store, const VLQSSnippetsController::GroupList &groups,
    const QVariantMap &settings = {}, MarkLoaded loaded = MarkLoaded::Yes,
    const std::optional<QVariantMap> &statistics = std::nullopt);

// Empties the store's library and settings again, in a transaction that saves nothing.
void clearLibrary(VLQSSnippetsController &store);

} // namespace qstest
