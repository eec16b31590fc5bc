#pragma once

// True when the device reports the tablet interface idiom.
bool DeviceIsPad();
