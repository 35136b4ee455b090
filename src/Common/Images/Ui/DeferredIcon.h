#pragma once

// An icon whose pictures are made when it is first painted or measured, not
// when the window holding it is built: the start-up shows its first window
// without reading icon themes or drawing pictures of windows still hidden.

#include <QIcon>

#include <functional>

QIcon DeferredIcon(std::function<QIcon()> maker);
