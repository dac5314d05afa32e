#pragma once
// The hexadecimal text of the configuration's binary items lives with the
// other text helpers.
#include "common/text/hex.h"
