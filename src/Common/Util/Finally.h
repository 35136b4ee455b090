#pragma once

// TFinally and TUndoOnError live with the platform layer's runtime helpers,
// so that every layer undoes its work the same way.

#include "Platform/Runtime/Finally.h"
