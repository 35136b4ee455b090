#pragma once

// The "Rendszer információk" window.

class TSysInfoForm {
public:
    // Creates, fills and shows the window modally; errors on the way are
    // shown instead of passed on.
    static void SafeShowSystemInfo();
};
