#pragma once

#include "Common/Expansion/VLQSJavaScriptSession.h"

#include <memory>

// VLQSJavaScriptSession on Qt's script engine: a fresh engine with `bridge` bound as the global "Quillspinner".
// Runs in the script helper only.
std::unique_ptr<VLQSJavaScriptSession> makeQmlJavaScriptSession(VLQSJavaScriptSession::Host &bridge);
