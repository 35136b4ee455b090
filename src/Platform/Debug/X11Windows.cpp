#include "Platform/Debug/X11Windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <xcb/composite.h>
#include <xcb/xcb.h>
#include <xcb/xcb_image.h>

namespace {

template <class T> using TReply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> TReply<T> Reply(T* p) {
    return TReply<T>(p, &std::free);
}

constexpr uint32_t IconicState = 3; // WM_STATE's state of a minimised window

// One connection for the process, opened on first use. Every use holds
// FLock.
class TDisplay {
public:
    static TDisplay& Instance() {
        static TDisplay display;
        return display;
    }
    std::mutex FLock;

    xcb_connection_t* Connection() {
        if (FConnection != nullptr && xcb_connection_has_error(FConnection) != 0) {
            xcb_disconnect(FConnection);
            FConnection = nullptr;
        }
        if (FConnection == nullptr) {
            const char* display = std::getenv("DISPLAY");
            if (display == nullptr || *display == '\0')
                return nullptr;
            int screenNumber = 0;
            xcb_connection_t* c = xcb_connect(display, &screenNumber);
            if (xcb_connection_has_error(c) != 0) {
                xcb_disconnect(c);
                return nullptr;
            }
            FConnection = c;
            ++FGeneration;
            xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
            for (int i = 0; i < screenNumber && it.rem > 0; ++i)
                xcb_screen_next(&it);
            FRoot = it.data->root;
            FPidAtom = Atom("_NET_WM_PID");
            FActiveAtom = Atom("_NET_ACTIVE_WINDOW");
            FWmStateAtom = Atom("WM_STATE");
            FCompositingAtom = Atom(("_NET_WM_CM_S" + std::to_string(screenNumber)).c_str());
            FComposite = QueryComposite();
        }
        // Errors of requests whose outcome nobody waits for (a window that
        // went away meanwhile) queue up as events; they are of no use.
        while (Reply(xcb_poll_for_event(FConnection))) {
        }
        return FConnection;
    }
    xcb_window_t FRoot = 0;
    xcb_atom_t FPidAtom = XCB_ATOM_NONE;
    xcb_atom_t FActiveAtom = XCB_ATOM_NONE;
    xcb_atom_t FWmStateAtom = XCB_ATOM_NONE;
    xcb_atom_t FCompositingAtom = XCB_ATOM_NONE;
    // The server keeps windows' pixels off-screen on request (Composite 0.2
    // or later: named window pixmaps).
    bool FComposite = false;
    // Counts the connections opened: a redirection belongs to the
    // connection that asked for it.
    uint64_t FGeneration = 0;

    ~TDisplay() {
        if (FConnection != nullptr)
            xcb_disconnect(FConnection);
    }

private:
    xcb_atom_t Atom(const char* name) {
        auto reply = Reply(xcb_intern_atom_reply(
            FConnection,
            xcb_intern_atom(FConnection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr));
        xcb_atom_t atom = XCB_ATOM_NONE;
        if (reply)
            atom = reply->atom;
        return atom;
    }
    bool QueryComposite() {
        const xcb_query_extension_reply_t* extension =
            xcb_get_extension_data(FConnection, &xcb_composite_id);
        if (extension == nullptr || extension->present == 0)
            return false;
        // The server answers each client after the version it asked for.
        auto version = Reply(xcb_composite_query_version_reply(
            FConnection,
            xcb_composite_query_version(FConnection, XCB_COMPOSITE_MAJOR_VERSION,
                                        XCB_COMPOSITE_MINOR_VERSION),
            nullptr));
        return version && (version->major_version > 0 || version->minor_version >= 2);
    }
    xcb_connection_t* FConnection = nullptr;
};

bool IsViewable(xcb_connection_t* c, xcb_window_t window) {
    auto attrs =
        Reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The window's WM_STATE as the window manager set it; 0 when it has none.
uint32_t WmState(const TDisplay& display, xcb_connection_t* c, xcb_window_t window) {
    if (display.FWmStateAtom == XCB_ATOM_NONE)
        return 0;
    auto reply = Reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, display.FWmStateAtom, display.FWmStateAtom, 0, 2),
        nullptr));
    uint32_t state = 0;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4)
        std::memcpy(&state, xcb_get_property_value(reply.get()), 4);
    return state;
}

bool IsIconic(const TDisplay& display, xcb_connection_t* c, xcb_window_t window) {
    return !IsViewable(c, window) && WmState(display, c, window) == IconicState;
}

using TWanted = std::function<bool(xcb_window_t)>;

// Depth-first through the tree (a window manager re-parents top-level
// windows into its frames). The property requests of one level go out
// together, so a level costs one round trip.
xcb_window_t Search(xcb_connection_t* c, xcb_atom_t pidAtom, xcb_window_t parent, uint32_t pid,
                    int depth, const TWanted& wanted) {
    auto tree = Reply(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!tree)
        return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1));
    std::vector<int> owners(static_cast<size_t>(count), -1); // -1: no pid property
    for (int i = 0; i < count; ++i) {
        auto reply = Reply(xcb_get_property_reply(c, cookies[static_cast<size_t>(i)], nullptr));
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
            uint32_t owner = 0;
            std::memcpy(&owner, xcb_get_property_value(reply.get()), 4);
            owners[static_cast<size_t>(i)] = owner == pid ? 1 : 0;
        }
    }
    // Topmost first: the tree lists children bottom to top.
    for (int i = count - 1; i >= 0; --i) {
        const int owner = owners[static_cast<size_t>(i)];
        if (owner == 1 && wanted(children[i]))
            return children[i];
        if (owner == -1 && depth < 3) {
            if (const xcb_window_t found = Search(c, pidAtom, children[i], pid, depth + 1, wanted))
                return found;
        }
    }
    return 0;
}

TWindowHandle
FindProcessWindow(uint32_t processId,
                  const std::function<bool(TDisplay&, xcb_connection_t*, xcb_window_t)>& wanted) {
    if (processId == 0)
        return 0;
    TDisplay& display = TDisplay::Instance();
    std::lock_guard<std::mutex> guard(display.FLock);
    xcb_connection_t* c = display.Connection();
    if (c == nullptr || display.FPidAtom == XCB_ATOM_NONE)
        return 0;
    return Search(c, display.FPidAtom, display.FRoot, processId, 0,
                  [&](xcb_window_t window) { return wanted(display, c, window); });
}

// The ancestor of the window just below the root; 0 when the window does
// not exist. A window manager nests a client at most a few levels deep.
xcb_window_t TopLevelOf(const TDisplay& display, xcb_connection_t* c, xcb_window_t window) {
    xcb_window_t current = window;
    for (int level = 0; level < 8; ++level) {
        auto tree = Reply(xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
        if (!tree)
            return 0;
        if (tree->parent == display.FRoot || tree->parent == XCB_WINDOW_NONE)
            return current;
        current = tree->parent;
    }
    return current;
}

bool CompositingManagerRuns(const TDisplay& display, xcb_connection_t* c) {
    if (display.FCompositingAtom == XCB_ATOM_NONE)
        return false;
    auto owner = Reply(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, display.FCompositingAtom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

// The image of a 24- or 32-bit drawable's rectangle; null when it cannot be
// read.
QImage ImageOf(const xcb_get_image_reply_t* reply, int width, int height) {
    if (reply == nullptr || reply->depth < 24)
        return {};
    const int length = xcb_get_image_data_length(reply);
    if (length < width * height * 4)
        return {};
    const QImage view(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32);
    return view.copy();
}

// Reads the window's rectangle out of the off-screen pixels of its
// top-level window; null when that is not redirected (or gone).
QImage GrabFromTopLevel(const TDisplay& display, xcb_connection_t* c, xcb_window_t window,
                        const xcb_get_geometry_reply_t& geometry) {
    const xcb_window_t top = TopLevelOf(display, c, window);
    if (top == 0)
        return {};
    const xcb_get_geometry_cookie_t topCookie = xcb_get_geometry(c, top);
    const xcb_translate_coordinates_cookie_t offsetCookie =
        xcb_translate_coordinates(c, window, top, 0, 0);
    auto topGeometry = Reply(xcb_get_geometry_reply(c, topCookie, nullptr));
    auto offset = Reply(xcb_translate_coordinates_reply(c, offsetCookie, nullptr));
    if (!topGeometry || !offset)
        return {};
    // The top-level window's pixmap includes its border.
    const int border = topGeometry->border_width;
    const int x = offset->dst_x + border;
    const int y = offset->dst_y + border;
    const int pixmapWidth = topGeometry->width + 2 * border;
    const int pixmapHeight = topGeometry->height + 2 * border;
    const int width = std::min<int>(geometry.width, pixmapWidth - x);
    const int height = std::min<int>(geometry.height, pixmapHeight - y);
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return {};
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const xcb_void_cookie_t named = xcb_composite_name_window_pixmap_checked(c, top, pixmap);
    const xcb_get_image_cookie_t imageCookie = xcb_get_image(
        c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<int16_t>(x), static_cast<int16_t>(y),
        static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u);
    xcb_generic_error_t* imageError = nullptr;
    auto reply = Reply(xcb_get_image_reply(c, imageCookie, &imageError));
    const auto imageErrorGone = Reply(imageError);
    // Answered already: the image request came after it. When it failed, the
    // window is not redirected: there are no off-screen pixels.
    if (Reply(xcb_request_check(c, named)))
        return {};
    xcb_free_pixmap(c, pixmap);
    xcb_flush(c);
    return ImageOf(reply.get(), width, height);
}

bool GrabLocked(const TDisplay& display, xcb_connection_t* c, TWindowHandle window, QImage& image) {
    image = QImage();
    auto geometry = Reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        return false;
    if (display.FComposite)
        image = GrabFromTopLevel(display, c, window, *geometry);
    if (image.isNull()) {
        auto reply =
            Reply(xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                    geometry->width, geometry->height, ~0u),
                                      nullptr));
        image = ImageOf(reply.get(), geometry->width, geometry->height);
    }
    return !image.isNull();
}

} // namespace

bool HasWindowSystem() {
    TDisplay& display = TDisplay::Instance();
    std::lock_guard<std::mutex> guard(display.FLock);
    return display.Connection() != nullptr;
}

bool HasCompositingManager() {
    TDisplay& display = TDisplay::Instance();
    std::lock_guard<std::mutex> guard(display.FLock);
    xcb_connection_t* c = display.Connection();
    return c != nullptr && CompositingManagerRuns(display, c);
}

TWindowHandle TopLevelWindow(TWindowHandle window) {
    if (window == 0)
        return 0;
    TDisplay& display = TDisplay::Instance();
    std::lock_guard<std::mutex> guard(display.FLock);
    xcb_connection_t* c = display.Connection();
    return c == nullptr ? 0 : TopLevelOf(display, c, window);
}

TWindowHandle FindProcessTopWindow(uint32_t processId) {
    return FindProcessWindow(processId, [](TDisplay&, xcb_connection_t* c, xcb_window_t window) {
        return IsViewable(c, window);
    });
}

TWindowHandle FindProcessIconicWindow(uint32_t processId) {
    return FindProcessWindow(processId,
                             [](TDisplay& display, xcb_connection_t* c, xcb_window_t window) {
                                 return IsIconic(display, c, window);
                             });
}

bool GrabWindowClientArea(TWindowHandle window, QImage& image) {
    image = QImage();
    if (window == 0)
        return false;
    TDisplay& display = TDisplay::Instance();
    std::lock_guard<std::mutex> guard(display.FLock);
    xcb_connection_t* c = display.Connection();
    if (c == nullptr)
        return false;
    return GrabLocked(display, c, window, image);
}

void BringWindowToFront(TWindowHandle window) {
    if (window == 0)
        return;
    TDisplay& display = TDisplay::Instance();
    std::lock_guard<std::mutex> guard(display.FLock);
    xcb_connection_t* c = display.Connection();
    if (c == nullptr)
        return;
    // A minimised window leaves its iconic state the way the program itself
    // would leave it: by mapping the window, which the window manager
    // intercepts and turns into a restore.
    const bool iconic = IsIconic(display, c, window);
    if (iconic)
        xcb_map_window(c, window);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    if (display.FActiveAtom != XCB_ATOM_NONE) {
        // An EWMH window manager restores, raises and focuses the window.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = display.FActiveAtom;
        event.data.data32[0] = 2; // from a pager-like tool
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, display.FRoot,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    // A window that is not mapped yet cannot take the focus; the window
    // manager gives it once it has restored the window.
    if (!iconic)
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(c);
}

// ---- TProcessWindowPictures

TProcessWindowPictures::~TProcessWindowPictures() {
    KeepOnly({});
}

TWindowHandle TProcessWindowPictures::KeptWindow(uint32_t processId) const {
    const auto it = FKept.find(processId);
    return it == FKept.end() ? 0 : it->second;
}

void TProcessWindowPictures::Release(uint32_t processId) {
    const auto it = FKept.find(processId);
    if (it == FKept.end())
        return;
    const TWindowHandle window = it->second;
    FKept.erase(it);
    TDisplay& display = TDisplay::Instance();
    xcb_connection_t* c = display.Connection();
    if (c == nullptr || display.FGeneration != FConnection)
        return; // the connection that redirected it is gone, and its redirections with it
    // Waited for, so that it is undone by the time this returns. A window
    // that is gone meanwhile took its redirection with it.
    Reply(xcb_request_check(
        c, xcb_composite_unredirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
}

void TProcessWindowPictures::KeepOnly(const std::vector<uint32_t>& processIds) {
    if (FKept.empty())
        return;
    TDisplay& display = TDisplay::Instance();
    std::lock_guard<std::mutex> guard(display.FLock);
    std::vector<uint32_t> released;
    for (const auto& [processId, window] : FKept)
        if (std::find(processIds.begin(), processIds.end(), processId) == processIds.end())
            released.push_back(processId);
    for (const uint32_t processId : released)
        Release(processId);
}

QImage TProcessWindowPictures::Capture(uint32_t processId) {
    const TWindowHandle window = FindProcessTopWindow(processId);
    if (window == 0)
        return {};
    TDisplay& display = TDisplay::Instance();
    std::lock_guard<std::mutex> guard(display.FLock);
    xcb_connection_t* c = display.Connection();
    if (c == nullptr)
        return {};
    if (display.FGeneration != FConnection) {
        // A new connection: the earlier one's redirections ended with it.
        FKept.clear();
        FConnection = display.FGeneration;
    }
    QImage image;
    if (!display.FComposite) {
        GrabLocked(display, c, window, image);
        return image;
    }
    const TWindowHandle top = TopLevelOf(display, c, window);
    if (top == 0)
        return {};
    // A compositing manager keeps every window off-screen itself; a second
    // redirection would only stand in its way when it lets one go (a
    // full-screen window, say).
    if (CompositingManagerRuns(display, c)) {
        Release(processId);
        GrabLocked(display, c, window, image);
        return image;
    }
    if (KeptWindow(processId) != top) {
        // The window manager put the window into another frame, or the
        // process shows another window now.
        Release(processId);
        const xcb_void_cookie_t redirected =
            xcb_composite_redirect_window_checked(c, top, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        if (Reply(xcb_request_check(c, redirected))) {
            GrabLocked(display, c, window, image);
            return image;
        }
        FKept[processId] = top;
        return {};
    }
    GrabLocked(display, c, window, image);
    return image;
}
