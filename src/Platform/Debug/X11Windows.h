#pragma once

// Top-level windows of another process on the X display: found by their
// _NET_WM_PID, captured from their client area, brought to the front.
// Without a display there are no windows and every capture fails.

#include <QImage>

#include <cstdint>
#include <map>
#include <vector>

using TWindowHandle = uint32_t;

// The first visible top-level window of the process, 0 when none.
TWindowHandle FindProcessTopWindow(uint32_t processId);
// The first of the process's top-level windows that the window manager has
// minimised (iconified), 0 when none.
TWindowHandle FindProcessIconicWindow(uint32_t processId);
// The window's client area; false (and a null image) when it cannot be had.
// Where the X server keeps the window's pixels off-screen (its top-level
// window is redirected, by a compositing manager or by
// TProcessWindowPictures), they are read from there, so that the parts other
// windows cover come out as the window draws them.
bool GrabWindowClientArea(TWindowHandle window, QImage& image);
// Raises the window and asks the window manager to activate it; a minimised
// window is restored first.
void BringWindowToFront(TWindowHandle window);
// True when a display can be opened.
bool HasWindowSystem();
// True when a compositing manager runs on the display's screen.
bool HasCompositingManager();
// The window that holds the window on the screen: its ancestor just below
// the root (the window manager's frame when it was re-parented), or the
// window itself; 0 when it does not exist.
TWindowHandle TopLevelWindow(TWindowHandle window);

// Live pictures of processes' windows. The first capture of a process's
// window asks the X server to keep the pixels of its top-level window
// off-screen (X Composite, automatic redirection: the screen still shows the
// window as before), so that later pictures show the whole window also where
// others cover it. Where a compositing manager runs it keeps them already, and
// nothing is redirected. The redirections are undone for the processes that
// are let go, and all of them when this object ends (or the starter's
// display connection closes).
class TProcessWindowPictures {
public:
    TProcessWindowPictures() = default;
    ~TProcessWindowPictures();
    TProcessWindowPictures(const TProcessWindowPictures&) = delete;
    TProcessWindowPictures& operator=(const TProcessWindowPictures&) = delete;

    // The client area of the process's first visible top-level window. Null
    // when it has none (a minimised window, say) or cannot be read, and on
    // the pass that has just put the window's pixels off-screen: the parts
    // that were covered are whole only once the program has drawn them again.
    QImage Capture(uint32_t processId);
    // Lets go of every process not listed: their windows are no longer kept
    // off-screen.
    void KeepOnly(const std::vector<uint32_t>& processIds);
    // The top-level window this object keeps off-screen for the process, 0
    // when none.
    TWindowHandle KeptWindow(uint32_t processId) const;

private:
    // Undoes the process's redirection; the display is locked.
    void Release(uint32_t processId);

    std::map<uint32_t, TWindowHandle> FKept;
    uint64_t FConnection = 0; // the display connection the redirections belong to
};
