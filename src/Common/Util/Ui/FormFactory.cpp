#include "Common/Util/Ui/FormFactory.h"

#include "Platform/Runtime/Exception.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

namespace {
// Set and read on the main thread only.
struct TMainFormRef {
    QPointer<QWidget> Form;
    bool Set = false;
};
TMainFormRef& MainFormRef() {
    static TMainFormRef ref;
    return ref;
}
} // namespace

QWidget* ApplicationMainForm() {
    return MainFormRef().Form.data();
}
bool ApplicationMainFormSet() {
    return MainFormRef().Set;
}
void SetApplicationMainForm(QWidget& form) {
    TMainFormRef& ref = MainFormRef();
    TV_ASSERT(!ref.Set);
    ref.Set = true;
    ref.Form = &form;
}

void SetPopupParent(QWidget* window, QWidget* parent) {
    if (parent == nullptr || parent->window() == window)
        return;
    window->winId();
    parent->window()->winId();
    if (window->windowHandle() != nullptr)
        window->windowHandle()->setTransientParent(parent->window()->windowHandle());
}

namespace {
// A window on the screen: shown, not minimised, no menu or tool tip.
bool OnScreen(const QWidget* window) {
    return window != nullptr && window->isVisible() && !window->isMinimized() &&
           window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip;
}
} // namespace

QWidget* DefaultPopupParent() {
    if (QWidget* active = QApplication::activeWindow(); OnScreen(active))
        return active;
    QWidget* main = ApplicationMainForm();
    return OnScreen(main) ? main : nullptr;
}

void BringToFront(QWidget* window) {
    if (window == nullptr || !window->isVisible())
        return;
    window->raise();
    window->activateWindow();
}

int ExecInFront(QDialog& dialog) {
    return ExecInFront(dialog, DefaultPopupParent());
}

int ExecInFront(QDialog& dialog, QWidget* popupParent) {
    SetPopupParent(&dialog, popupParent);
    // Once it is shown, the window manager is asked to raise it and give it
    // the focus.
    QTimer::singleShot(0, &dialog, [&dialog] { BringToFront(&dialog); });
    return dialog.exec();
}
