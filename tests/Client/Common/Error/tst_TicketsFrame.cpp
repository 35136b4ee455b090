// ctest-label: gui
// The ticket viewer over the local ticket folder: the list, showing a
// ticket, files that are no tickets, the clipboard texts, deleting, and the
// window's send button.
#include "Client/Common/Error/Ticket.h"
#include "Client/Common/Error/Ui/TicketsForm.h"
#include "Client/Common/Error/Ui/TicketsFrame.h"
#include "Support/ProgramPresenters.h"
#include "Support/RecordingPresenter.h"
#include "Support/TempAppData.h"
#include "Support/TicketFixtures.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {

const QString kTicketName = QStringLiteral("tarvolin_hiba_20120315_140509_037.xml");
const QString kOtherName = QStringLiteral("megjegyzes.txt");

QDateTime FixedTime() {
    return QDateTime(QDate(2012, 3, 15), QTime(14, 5, 9, 37));
}

void WriteTicket(const QString& folder, const QString& name, const TExceptionInfo& info) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TTicket().SaveToStream(buffer, info);
    QDir().mkpath(folder);
    WriteWholeFile(folder + name, buffer.data());
}

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

} // namespace

class TestTicketsFrame : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTempAppData> FData;
    std::unique_ptr<TInjectedSysInfo> FSysInfo;
    TRecordingPresenter& FPresenter = ProgramExceptionPresenter<TRecordingPresenter>();
    // The dialogs the viewer is given; its errors are shown.
    TRecordingDialogs FDialogs;

    // The local ticket folder of the fixture.
    QString Folder() const { return FData->Folders().GetPath(TPathHelper::piClientErrorRiports); }

    // A ticket with a two-line message, system information and a picture but
    // no call stack, and a file that is no ticket.
    void FillFolder() {
        const TFixedExInfo info(QStringLiteral("EHiba"), QStringLiteral("Mentés"),
                                QStringLiteral("Első <b>sor</b>\r\nMásodik sor"), {}, FixedTime(),
                                SampleImage(32, 24));
        WriteTicket(Folder(), kTicketName, info);
        WriteWholeFile(Folder() + kOtherName, "Ez nem hibajegy.\n");
    }

    static void Select(TTicketsFrame& frame, const QString& name) {
        const QList<QListWidgetItem*> found =
            frame.FileNamesList->findItems(name, Qt::MatchExactly);
        QVERIFY(found.size() == 1);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QListWidget* list = frame.FileNamesList;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(found.first()).center());
        QCOMPARE(list->currentItem(), found.first());
    }

private slots:
    void init() {
        FData = std::make_unique<TTempAppData>();
        FSysInfo = std::make_unique<TInjectedSysInfo>(
            QStringList{QStringLiteral("[Program]"), QStringLiteral("Verzió=1.0.0.1")});
        FPresenter.FShown.clear();
        FDialogs.Clear();
    }
    void cleanup() {
        FSysInfo.reset();
        FData.reset();
    }

    // Every file of the folder is listed; a ticket shows, a file that is no
    // ticket fails to load with one error and leaves the display cleared.
    void listsEveryFileAndShowsTickets() {
        FillFolder();
        TLocalTicketsFrame frame(Folder(), &FDialogs, {});
        frame.LoadTicketsAction->trigger();
        QCOMPARE(Items(frame.FileNamesList), QStringList({kOtherName, kTicketName}));
        QVERIFY(FPresenter.FShown.isEmpty());

        Select(frame, kTicketName);
        QVERIFY(frame.Ticket().Loaded());
        QCOMPARE(frame.ErrorClassLabel->text(), QStringLiteral("EHiba"));
        QCOMPARE(frame.ErrorTimeLabel->text(), QStringLiteral("2012.03.15 14:05:09:037"));
        QCOMPARE(frame.ErrorCaptionLabel->text(), QStringLiteral("Mentés"));
        QCOMPARE(frame.ErrorMessageLabel->text(), QStringLiteral("Első <b>sor</b>\r\nMásodik sor"));
        QCOMPARE(frame.ErrorMessageLabel->textFormat(), Qt::PlainText);
        QCOMPARE(frame.CallStackListBox->count(), 0);
        QCOMPARE(Items(frame.SysInfoListBox),
                 QStringList({QStringLiteral("[Program]"), QStringLiteral("Verzió=1.0.0.1")}));
        QCOMPARE(frame.TicketImage->size(), QSize(32, 24));

        Select(frame, kOtherName);
        QCOMPARE(FPresenter.FShown.size(), 1);
        QVERIFY(!frame.Ticket().Loaded());
        QVERIFY(frame.ErrorClassLabel->text().isEmpty());
        QVERIFY(frame.ErrorMessageLabel->text().isEmpty());
        QCOMPARE(frame.SysInfoListBox->count(), 0);
        QVERIFY(frame.TicketImage->pixmap().isNull());
    }

    // The clipboard text of a ticket without call stack keeps the line breaks
    // around the empty call-stack part; the picture is copied as a picture.
    void copiesTextAndImage() {
        FillFolder();
        TLocalTicketsFrame frame(Folder(), &FDialogs, {});
        frame.LoadTicketsAction->trigger();
        Select(frame, kTicketName);
        QApplication::clipboard()->clear();
        QTest::mouseClick(frame.CopyTextButton, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("2012.03.15 14:05:09:037\r\nEHiba\r\nElső <b>sor</b>\r\nMásodik "
                                "sor\r\n\r\nMentés\r\n\r\n[Program]\r\nVerzió=1.0.0.1\r\n"));
        QTest::mouseClick(frame.CopyImageButton, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->image().size(), QSize(32, 24));
    }

    // "Törlés" asks first; only Yes deletes, and the list follows.
    void deletesAfterAsking_data() {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("remaining");
        QTest::newRow("yes") << true << QStringList{kOtherName};
        QTest::newRow("no") << false << QStringList({kOtherName, kTicketName});
    }
    void deletesAfterAsking() {
        QFETCH(bool, answer);
        QFETCH(QStringList, remaining);
        FillFolder();
        TLocalTicketsFrame frame(Folder(), &FDialogs, {});
        frame.LoadTicketsAction->trigger();
        Select(frame, kTicketName);
        FDialogs.Answer = answer;
        frame.DelTicketFileAction->trigger();
        QCOMPARE(FDialogs.Questions.size(), 1);
        QVERIFY(DialogTexts(FDialogs.Questions).first().contains(kTicketName));
        QCOMPARE(QDir(Folder()).entryList(QDir::Files, QDir::Name), remaining);
        QCOMPARE(Items(frame.FileNamesList), remaining);
        QVERIFY(FPresenter.FShown.isEmpty());
    }

    // The window's send button runs the sending it was given and lists the
    // folder again; a sending that cannot run shows its reason.
    void sendButtonSendsAndReloads() {
        FillFolder();
        int sent = 0;
        TTicketsForm form(Folder(), &FDialogs, {}, [&sent, folder = Folder()] {
            ++sent;
            QFile::remove(folder + kTicketName);
        });
        QCOMPARE(form.windowTitle(), QStringLiteral("Hibajegyek"));
        form.TicketsFrame->LoadTicketsAction->trigger();
        QCOMPARE(form.TicketsFrame->FileNamesList->count(), 2);
        QTest::mouseClick(form.SendButton, Qt::LeftButton);
        QCOMPARE(sent, 1);
        QCOMPARE(Items(form.TicketsFrame->FileNamesList), QStringList{kOtherName});
        QVERIFY(FPresenter.FShown.isEmpty());

        TTicketsForm offline(Folder(), &FDialogs, {}, [] {
            throw EUser(QStringLiteral("Nem küldhető"), QStringLiteral("Nincs kapcsolat."));
        });
        QTest::mouseClick(offline.SendButton, Qt::LeftButton);
        QCOMPARE(FPresenter.FShown, QStringList{QStringLiteral("Nincs kapcsolat.")});
    }

    // Given a handler (the main module's in the program), the errors of the
    // list and of the sending go to it and are not shown by the window.
    void errorsGoToTheGivenHandler() {
        FillFolder();
        QStringList handled;
        const auto handle = [&handled] {
            try {
                throw;
            } catch (const ECustom& e) {
                handled << e.Title();
            }
        };
        TTicketsForm form(Folder(), &FDialogs, handle, [] {
            throw EUser(QStringLiteral("Nem küldhető"), QStringLiteral("Nincs kapcsolat."));
        });
        form.TicketsFrame->LoadTicketsAction->trigger();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The file that is no ticket fails to load.
        QListWidget* list = form.TicketsFrame->FileNamesList;
        const QList<QListWidgetItem*> other = list->findItems(kOtherName, Qt::MatchExactly);
        QCOMPARE(other.size(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(other.first()).center());
        QTest::mouseClick(form.SendButton, Qt::LeftButton);
        QCOMPARE(handled.size(), 2);
        QCOMPARE(handled.last(), QStringLiteral("Nem küldhető"));
        QVERIFY(FPresenter.FShown.isEmpty());
    }
};

QTEST_MAIN(TestTicketsFrame)
#include "tst_TicketsFrame.moc"
