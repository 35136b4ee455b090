// ctest-label: gui
// The message boxes show the system's texts as plain text: names from outside
// are neither read as markup nor shown escaped.
#include "Common/Error/Ui/ErrorPresenter.h"
#include "Common/Util/Ui/MessageBoxDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

// Filled by the timer callbacks below. PlainText is true only when both labels use Qt::PlainText.
struct TSeen {
    QString Text;
    QString Informative;
    bool PlainText = false;
};

// Reads the labels of the next message box that comes up, then closes it.
void InspectNextBox(TSeen& seen) {
    // A zero-delay timer fires only once the event loop runs, which here is inside the modal
    // dialog's own loop. The caller must arm it before opening the dialog, and seen must outlive
    // the dialog call.
    QTimer::singleShot(0, [&seen] {
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr,
            10000);
        // The object names of the labels inside QMessageBox for the main and the informative text.
        auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(text && informative);
        seen.Text = text->text();
        seen.Informative = informative->text();
        seen.PlainText =
            text->textFormat() == Qt::PlainText && informative->textFormat() == Qt::PlainText;
        // Answering No makes AskYesNo return false, as the question case verifies.
        box->done(QMessageBox::No);
    });
}

// Reads the title and message of the next error window that comes up, then
// closes it.
void InspectNextErrorForm(TSeen& seen) {
    QTimer::singleShot(0, [&seen] {
        TErrorForm* form = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (form = qobject_cast<TErrorForm*>(QApplication::activeModalWidget())) != nullptr,
            10000);
        // The error window's labels are found by object name.
        auto* text = form->findChild<QLabel*>(QStringLiteral("CaptionLabel"));
        auto* informative = form->findChild<QLabel*>(QStringLiteral("MessageLabel"));
        QVERIFY(text && informative);
        seen.Text = text->text();
        seen.Informative = informative->text();
        seen.PlainText =
            text->textFormat() == Qt::PlainText && informative->textFormat() == Qt::PlainText;
        // Rejecting closes the error window and ends the presenter's call.
        form->reject();
    });
}

} // namespace

class TestMessageBoxes : public QObject {
    Q_OBJECT
private slots:
    void plainText_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("question") << "question";
        QTest::newRow("information") << "information";
        QTest::newRow("error") << "error";
    }
    void plainText() {
        QFETCH(QString, kind);
        // Markup tags, quotes, & and < > change the label text if they are read as rich text or
        // escaped, so only an unchanged comparison passes.
        const QString title = QStringLiteral("A <b>\"lnk\"</b> & társai");
        const QString message =
            QStringLiteral("A(z) \"lnk\" bejegyzés <i>nem</i> biztonságos: a < b && c > d.");
        TSeen seen;
        // The inspector is armed first because the dialog calls below block until the window
        // closes.
        if (kind == "error")
            InspectNextErrorForm(seen);
        else
            InspectNextBox(seen);
        TMessageBoxDialogs dialogs;
        TErrorFormPresenter presenter;
        // The inspector answers No to the question.
        if (kind == "question")
            QVERIFY(!dialogs.AskYesNo(title, message));
        else if (kind == "information")
            dialogs.ShowInformation(title, message);
        else
            presenter.PresentMessage(QStringLiteral("Hiba történt"), title, message);
        // The dialog calls return only after the inspector closed the window, so seen is already
        // filled.
        QVERIFY(seen.PlainText);
        // For the error kind, CaptionLabel shows the title, not the first argument passed to
        // PresentMessage.
        QCOMPARE(seen.Text, title);
        QCOMPARE(seen.Informative, message);
    }

    // Line breaks of the message stay line breaks.
    void errorMessageKeepsItsLines() {
        TSeen seen;
        InspectNextErrorForm(seen);
        TErrorFormPresenter().PresentMessage(QStringLiteral("Hiba"), QStringLiteral("Cím"),
                                             QStringLiteral("első <sor>\r\nmásodik sor"));
        QVERIFY(seen.PlainText);
        // CR LF becomes a single line feed, and <sor> stays literal text.
        QCOMPARE(seen.Informative, QStringLiteral("első <sor>\nmásodik sor"));
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "tst_MessageBoxes.moc"
