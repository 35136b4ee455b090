#include "Common/Util/Ui/FormFactory.h"

#include "Platform/Runtime/Exception.h"

#include <QApplication>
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

QWidget* DefaultPopupParent() {
    QWidget* active = QApplication::activeWindow();
    return active != nullptr ? active : ApplicationMainForm();
}
