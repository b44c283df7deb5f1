#pragma once

#include "AesCrypto.h"
#include "RsaCrypto.h"
