#include "Common/Library/VLQSSharedFunctions.h"

bool VLQSIsRunningiOS7UI()
{
    return true;
}
