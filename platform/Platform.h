#pragma once
// Linux stand-ins for the operating-system facilities the program needs.
#include "platform/FreeSpace.h"
#include "platform/Guid.h"
#include "platform/SingleInstance.h"
#include "platform/SystemTheme.h"
#include "platform/UserFolders.h"
