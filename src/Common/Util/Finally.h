#pragma once

// TFinally lives with the platform layer's runtime helpers, so that every
// layer undoes its work the same way.

#include "Platform/Runtime/Finally.h"
