#pragma once

#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoOperation.h"

// Gives a node the name of its local copy; hosts make and queue it.
class VFKAlfrescoRenameOperation : public VFKAlfrescoOperation
{
public:
    // The name the local copy's file name gives: its display name, with the file's extension unless it has it.
    // None when the name carries no delimiter.
    QString newNameForLocalFile() const;
    Outcome renameNodeToName(const platform::AlfrescoNode &node, const QString &name);

protected:
    Outcome performAction() override;
};
