#include "qstouch/SDK/VLQSBubbleSound.h"

// Placeholder: plays nothing until the player is built.

namespace {

std::shared_ptr<VLQSBubbleSound> &shared()
{
    static std::shared_ptr<VLQSBubbleSound> player;
    return player;
}

} // namespace

std::shared_ptr<VLQSBubbleSound> VLQSBubbleSound::bubbleSound()
{
    if (!shared())
        shared() = std::make_shared<VLQSBubbleSound>();
    return shared();
}

bool VLQSBubbleSound::exists()
{
    return shared() != nullptr;
}

VLQSBubbleSound::VLQSBubbleSound() = default;

VLQSBubbleSound::~VLQSBubbleSound() = default;

void VLQSBubbleSound::bloop() { }

void VLQSBubbleSound::appWillTerminate()
{
    shared().reset();
}
