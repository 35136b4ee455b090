#pragma once

// The application's form factory: creates modules and windows into their
// process-wide references. The first window created this way becomes the
// application's main window, for the rest of the process: once it is gone
// there is no main window, and no later window takes its place.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <type_traits>

// The main window while it exists.
QWidget* ApplicationMainForm();
// Whether a main window has been set (it may be gone since).
bool ApplicationMainFormSet();
// Keeps a top-level window above another one (its popup parent).
void SetPopupParent(QWidget* window, QWidget* parent);
// The popup parent for a new window: the active window, else the main window
// while it is on the screen; none when the program has no window on the
// screen (opened from the notification area, say): the new window then
// stands on its own.
QWidget* DefaultPopupParent();
// Raises the window and asks the window manager to give it the focus; a
// hidden window stays hidden.
void BringToFront(QWidget* window);
// Runs the modal window above its popup parent (the default one when none is
// given) and in front of the desktop's other windows, also when the program
// was not the active one (a choice in the notification area).
int ExecInFront(QDialog& dialog);
int ExecInFront(QDialog& dialog, QWidget* popupParent);
// Sets the main window: once in the process; a second setting is a
// programming error.
void SetApplicationMainForm(QWidget& form);

// A class together with the reference that receives its instance.
struct TComponentClassRef {
    QString ClassName;
    std::function<void()> Create; // creates an instance into the reference
    std::function<void()> Free;   // frees the instance and empties the reference
    bool IsEmpty() const { return !Create || ClassName.isEmpty(); }
};

// The instance is made with copies of the given constructor arguments.
template <class T, class... TArgs>
TComponentClassRef MakeComponentClassRef(const QString& className, std::unique_ptr<T>& reference,
                                         const TArgs&... args) {
    TComponentClassRef ref;
    ref.ClassName = className;
    ref.Create = [&reference, args...] {
        reference = std::make_unique<T>(args...);
        if constexpr (std::is_base_of_v<QWidget, T>) {
            if (!ApplicationMainFormSet())
                SetApplicationMainForm(*reference);
        }
    };
    // A freed main window leaves the main-window reference empty by itself.
    ref.Free = [&reference] { reference.reset(); };
    return ref;
}
