/*
 * Runs task lists with progress windows. TProgressedTasks moves one bar a step per task.
 * TSimpleProgressedTasks disables the visible top-level windows, builds and shows a small progress
 * form, then removes it and re-enables them. TDelayedSimpleProgressedTasks shows that form only
 * once FDelay has passed. TStartupTasks adds a sub-label and sub-bar, fed through the ISubProgress
 * calls. Widget work is routed through RunOnMainThread. TProgressForm is a separate progress
 * window, and a modal one keeps the other windows disabled while it lives.
 */
#include "Common/Util/Ui/ProgressTasks.h"

#include "Platform/Runtime/Finally.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/MainThread.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QWindow>

namespace {

// Centres on the owner's frame while the owner is visible, else on the primary screen's work area;
// with neither, the window stays where it is.
void CenterOn(QWidget* window, QWidget* owner) {
    QRect area;
    if (owner != nullptr && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        window->move(area.center() - window->rect().center());
}

} // namespace

// ---- TWindowDisabler

TWindowDisabler::TWindowDisabler() {
    // Only windows that are enabled and visible now are disabled and remembered, so windows that
    // were already disabled stay disabled afterwards.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isWindow() && w->isEnabled() && w->isVisible()) {
            w->setEnabled(false);
            FWindows.append(w);
        }
    }
}

TWindowDisabler::~TWindowDisabler() {
    // The QPointers skip windows deleted in the meantime.
    for (const QPointer<QWidget>& w : FWindows) {
        if (w)
            w->setEnabled(true);
    }
}

// Hands the list over: after Take this disabler re-enables nothing, and whoever received the list
// must do it.
QList<QPointer<QWidget>> TWindowDisabler::Take() {
    QList<QPointer<QWidget>> taken;
    taken.swap(FWindows);
    return taken;
}

// ---- TCreateFormTask

TCreateFormTask::TCreateFormTask(TComponentClassRef componentClass)
    : TTask(Format(QStringLiteral("Form %s létrehozása."), {componentClass.ClassName.mid(1)})),
      FInstanceClass(std::move(componentClass)) {
    // The caption drops the first letter of the class name: "TMainForm" gives "Form MainForm
    // létrehozása.".
    TV_ASSERT(!FInstanceClass.IsEmpty());
}

void TCreateFormTask::Execute() {
    // The form is created on the main thread, whichever thread runs the list.
    RunOnMainThread([this] { FInstanceClass.Create(); });
}

// ---- TProgressedTasks

void TProgressedTasks::Execute() {
    // One bar step per task: range 0..Count, starting at 0.
    RunOnMainThread([this] {
        if (FProgressBar) {
            FProgressBar->setMinimum(0);
            FProgressBar->setMaximum(Count());
            FProgressBar->setValue(0);
        }
    });
    TTasks::Execute();
}

void TProgressedTasks::ExecuteTask(TTask* task) {
    TTasks::ExecuteTask(task);
    RunOnMainThread([this] {
        if (!FProgressBar)
            return;
        const int position = FProgressBar->value();
        // Example: with maximum 5 and value 3 the bar is set to 5 and then back to 4; at value 4,
        // the last step, it goes straight to 5.
        if (position < FProgressBar->maximum() - 1) {
            // Two settings, the second a step back, so the bar's animation
            // catches up at once.
            FProgressBar->setValue(position + 2);
            FProgressBar->setValue(position + 1);
        } else {
            FProgressBar->setValue(FProgressBar->maximum());
        }
        // repaint draws the bar at once, without waiting for the event loop.
        FProgressBar->repaint();
    });
}

// ---- TSimpleProgressForm

TSimpleProgressForm::TSimpleProgressForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SimpleProgressForm"));
    // A window of its own kind, so that it has its own taskbar button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
}

void TSimpleProgressForm::closeEvent(QCloseEvent* event) {
    // The user cannot close the form; it goes when the run's cleanup frees it.
    event->ignore();
}

void TSimpleProgressForm::keyPressEvent(QKeyEvent* event) {
    // Escape would reject the dialog, so it is swallowed; other keys go to QDialog.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- TSimpleProgressedTasks

TSimpleProgressedTasks::TSimpleProgressedTasks(QWidget* popupParent) : FPopupParent(popupParent) {}

TSimpleProgressedTasks::~TSimpleProgressedTasks() = default;

std::unique_ptr<TSimpleProgressForm> TSimpleProgressedTasks::CreateProgressForm() {
    auto form = std::make_unique<TSimpleProgressForm>();
    form->setWindowTitle(FCaption);
    const int width = 300;
    // Starting height: 80 with a task label, 60 without; the later resize only grows it.
    form->resize(width, FShowTaskCaptions ? 80 : 60);
    auto* bar = new QProgressBar(form.get());
    bar->setObjectName(QStringLiteral("TaskProgressBar"));
    bar->setTextVisible(false);
    // Without task captions there is no label, and ExecuteTask checks for null.
    FTaskLabel = nullptr;
    int barTop = 8;
    if (FShowTaskCaptions) {
        auto* label = new QLabel(form.get());
        label->setObjectName(QStringLiteral("TaskLabel"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(8, 8, width - 16, label->fontMetrics().height() + 2);
        FTaskLabel = label;
        // Example: a font 16 pixels high makes the label 18 high, so the bar starts at 8 + 18 + 8
        // = 34.
        barTop = label->y() + label->height() + 8;
    }
    bar->setGeometry(8, barTop, width - 16, 17);
    // Grows the form to fit the bar plus an 8-pixel margin: a bar at 34, 17 high, needs 59, which
    // is less than 80, so the height stays.
    form->resize(width, std::max(form->height(), barTop + bar->height() + 8));
    FProgressBar = bar;
    form->TaskBarMirror = std::make_unique<TLauncherProgressMirror>(bar);
    CenterOn(form.get(), nullptr);
    return form;
}

void TSimpleProgressedTasks::ShowProgressForm() {
    if (!FForm)
        return;
    // An explicit popup parent comes first, then the default one; the form is never made its own
    // parent.
    QWidget* parent = FPopupParent ? FPopupParent.data() : DefaultPopupParent();
    if (parent == FForm.get())
        parent = nullptr;
    SetPopupParent(FForm.get(), parent);
    FForm->show();
    FForm->raise();
    FForm->activateWindow();
}

void TSimpleProgressedTasks::SetShowForm(bool value) {
    FShowForm = value;
    // Outside a run only the setting is stored; Execute reads it when it creates the form.
    if (!FRunning)
        return;
    RunOnMainThread([this, value] {
        if (!FForm)
            return;
        if (value) {
            // When the form is shown again, the default popup parent is taken unless it is the
            // progress form itself, in which case the earlier parent is kept.
            FPopupParent =
                DefaultPopupParent() != FForm.get() ? DefaultPopupParent() : FPopupParent.data();
            ShowProgressForm();
        } else {
            FForm->hide();
        }
    });
}

void TSimpleProgressedTasks::Execute() {
    std::unique_ptr<TWindowDisabler> disabler;
    RunOnMainThread([this, &disabler] {
        // The windows are disabled before the form exists, so the progress form itself stays
        // enabled.
        disabler = std::make_unique<TWindowDisabler>();
        FForm = CreateProgressForm();
        if (FShowForm)
            ShowProgressForm();
    });
    // The cleanup runs when Execute is left, also through a task's exception: it re-enables the
    // windows, brings the popup parent forward and frees the form.
    const TFinally cleanup([this, &disabler] {
        RunOnMainThread([this, &disabler] {
            disabler.reset();
            // BringToFront does nothing when FPopupParent is null or gone.
            BringToFront(FPopupParent);
            // The widget pointers are cleared before FForm.reset deletes the widgets they point
            // at.
            FProgressBar = nullptr;
            FTaskLabel = nullptr;
            FForm.reset();
        });
    });
    TProgressedTasks::Execute();
}

void TSimpleProgressedTasks::ExecuteTask(TTask* task) {
    if (FShowTaskCaptions) {
        RunOnMainThread([this, task] {
            if (FTaskLabel != nullptr) {
                FTaskLabel->setText(task->Caption());
                FTaskLabel->repaint();
            }
            // Processing events lets the label and form paint before a task that may keep the main
            // thread busy.
            QCoreApplication::processEvents();
        });
    }
    TProgressedTasks::ExecuteTask(task);
    // Events are processed after each task as well, so the window keeps up with the bar.
    RunOnMainThread([] { QCoreApplication::processEvents(); });
}

// ---- TDelayedSimpleProgressedTasks

TDelayedSimpleProgressedTasks::TDelayedSimpleProgressedTasks(QWidget* popupParent)
    : TSimpleProgressedTasks(popupParent) {
    // The form is created hidden; ExecuteTask or TaskProgress shows it once FDelay has passed.
    FShowForm = false;
}

void TDelayedSimpleProgressedTasks::Execute() {
    // The clock starts before the form is built, so the delay covers the whole run.
    FStartTime.start();
    TSimpleProgressedTasks::Execute();
}

void TDelayedSimpleProgressedTasks::ExecuteTask(TTask* task) {
    bool visible = false;
    RunOnMainThread([this, &visible] { visible = FForm && FForm->isVisible(); });
    // Checked only between tasks and in TaskProgress: a run that finishes within FDelay never
    // shows the form.
    if (!visible && FStartTime.elapsed() > FDelay)
        SetShowForm(true);
    TSimpleProgressedTasks::ExecuteTask(task);
}

void TDelayedSimpleProgressedTasks::TaskProgress(qint64 position, qint64 max) {
    // Ignored outside a run or when there is no form.
    if (!FRunning || !FForm)
        return;
    if (!FForm->isVisible() && FStartTime.elapsed() > FDelay)
        SetShowForm(true);
    if (FProgressBar) {
        // The task's own progress replaces the per-task range on the same bar; ScaleProgress fits
        // byte counts beyond the int range.
        const TBarProgress scaled = ScaleProgress(0, max, position);
        FProgressBar->setRange(scaled.Min, scaled.Max);
        FProgressBar->setValue(scaled.Position);
    }
}

// ---- TStartupTasks

TStartupTasks::TStartupTasks(QWidget* popupParent) : TSimpleProgressedTasks(popupParent) {}

std::unique_ptr<TSimpleProgressForm> TStartupTasks::CreateProgressForm() {
    auto form = TSimpleProgressedTasks::CreateProgressForm();
    // The base form's bar is found by its object name; the sub-label and the sub-bar go below it,
    // each 8 pixels apart.
    auto* bar = form->findChild<QProgressBar*>(QStringLiteral("TaskProgressBar"));
    TV_ASSERT(bar != nullptr);
    const int width = form->width();
    auto* label = new QLabel(form.get());
    label->setObjectName(QStringLiteral("SubTaskLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(8, bar->y() + bar->height() + 8, width - 16,
                       label->fontMetrics().height() + 2);
    auto* sub = new QProgressBar(form.get());
    sub->setObjectName(QStringLiteral("SubProgressBar"));
    sub->setTextVisible(false);
    sub->setGeometry(8, label->y() + label->height() + 8, width - 16, 17);
    // The height grows by the two new widgets plus two 8-pixel gaps.
    form->resize(width, form->height() + label->height() + sub->height() + 16);
    label->show();
    sub->show();
    return form;
}

void TStartupTasks::ResetSubProgress() {
    RunOnMainThread([this] {
        TV_ASSERT(FForm != nullptr);
        auto* bar = FForm->findChild<QProgressBar*>(QStringLiteral("SubProgressBar"));
        auto* label = FForm->findChild<QLabel*>(QStringLiteral("SubTaskLabel"));
        TV_ASSERT(bar != nullptr && label != nullptr);
        // A 0..0 range makes QProgressBar show a busy indicator until DoSubProgress sets a real
        // range.
        bar->setRange(0, 0);
        bar->setValue(0);
        label->clear();
        label->setToolTip(QString());
        QCoreApplication::processEvents();
    });
}

void TStartupTasks::DoSubProgress(const QString& message, qint64 min, qint64 max, qint64 position) {
    RunOnMainThread([&] {
        TV_ASSERT(FForm != nullptr);
        auto* bar = FForm->findChild<QProgressBar*>(QStringLiteral("SubProgressBar"));
        auto* label = FForm->findChild<QLabel*>(QStringLiteral("SubTaskLabel"));
        TV_ASSERT(bar != nullptr && label != nullptr);
        const TBarProgress scaled = ScaleProgress(min, max, position);
        bar->setRange(scaled.Min, scaled.Max);
        bar->setValue(scaled.Position);
        // A long file name is shortened in the middle, never cut at the edge.
        label->setText(label->fontMetrics().elidedText(message, Qt::ElideMiddle, label->width()));
        // Qt takes a tooltip that looks like markup for rich text: the
        // message (file names from the server) is shown as written.
        label->setToolTip(message.isEmpty() ? QString()
                                            : QStringLiteral("<p style=\"white-space:pre\">") +
                                                  message.toHtmlEscaped() + QStringLiteral("</p>"));
        QCoreApplication::processEvents();
    });
}

void TStartupTasks::ExecuteTask(TTask* task) {
    // Each task starts with an empty sub-label and sub-bar.
    ResetSubProgress();
    TSimpleProgressedTasks::ExecuteTask(task);
}

// ---- TProgressFrame / TProgressForm

TProgressFrame::TProgressFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ProgressFrame"));
    ProgressLabel = new QLabel(QStringLiteral("Progress..."), this);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    ProgressLabel->setTextFormat(Qt::PlainText);
    ProgressLabel->setAlignment(Qt::AlignCenter);
    ProgressLabel->setWordWrap(true);
    ProgressLabel->setGeometry(3, 3, 355, 36);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(3, 45, 355, 17);
    ProgressBar->setTextVisible(false);
    setFixedSize(361, 65);
}

TProgressForm::TProgressForm(QWidget* owner) : QDialog(nullptr), FPopupParent(owner) {
    setObjectName(QStringLiteral("ProgressForm"));
    // A tool window above its owner; ShowProgress replaces these flags for a non-modal form.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowTitle(QStringLiteral("Progress"));
    FFrame = new TProgressFrame(this);
    setFixedSize(FFrame->size());
    FTaskBarMirror = std::make_unique<TLauncherProgressMirror>(FFrame->ProgressBar);
}

TProgressForm::~TProgressForm() {
    // Re-enables the windows that a modal ShowProgress took over, skipping deleted ones, then
    // brings the owner forward.
    for (const QPointer<QWidget>& w : FDisabled) {
        if (w)
            w->setEnabled(true);
    }
    BringToFront(FPopupParent);
}

std::unique_ptr<TProgressForm>
TProgressForm::ShowProgress(const QString& caption, const QString& message, bool modal, bool show) {
    std::unique_ptr<TProgressForm> form;
    RunOnMainThread([&] {
        QWidget* owner = DefaultPopupParent();
        if (modal) {
            // The disabler runs before the form exists, so the form is not disabled. Take moves
            // the list into the form, so the disabler's destructor re-enables nothing and the
            // windows stay disabled until the form is destroyed.
            TWindowDisabler disabler;
            form = std::make_unique<TProgressForm>(owner);
            form->FDisabled = disabler.Take();
        } else {
            form = std::make_unique<TProgressForm>(owner);
            // A progress window the user works beside gets its own taskbar
            // button; a modal one stands for its owner.
            form->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
        }
        form->FModal = modal;
        SetPopupParent(form.get(), owner);
        CenterOn(form.get(), owner);
        form->setWindowTitle(caption);
        form->FFrame->ProgressLabel->setText(message);
        if (show)
            form->show();
    });
    // The caller owns the form; destroying it ends the display and restores the windows.
    return form;
}

void TProgressForm::closeEvent(QCloseEvent* event) {
    if (IsModalProgress())
        event->ignore();
    else
        QDialog::closeEvent(event);
}
