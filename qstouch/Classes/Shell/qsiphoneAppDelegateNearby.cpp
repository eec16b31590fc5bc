#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "Common/Nearby/VLQSBonjourClient.h"

// Placeholder: the nearby prompts' developer replaces the bodies in this file.

void qsiphoneAppDelegate::bonjourRequestGroup(const platform::Notification &) { }

void qsiphoneAppDelegate::sendGroup(bool) { }

void qsiphoneAppDelegate::checkIfBonjourClient(const std::shared_ptr<VLQSBonjourClient> &, double) { }

void qsiphoneAppDelegate::groupReceived(const platform::Notification &) { }
