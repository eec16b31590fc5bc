#pragma once

#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoOperation.h"

// Deletes the node a file object designates; hosts make and queue it.
class VFKAlfrescoDeleteOperation : public VFKAlfrescoOperation
{
public:
    Outcome deleteNode(const platform::AlfrescoNode &node);

protected:
    Outcome performAction() override;
};
