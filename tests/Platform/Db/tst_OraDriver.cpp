// ctest-label: integration
// ctest-timeout: 120
#include "Platform/Db/OraDriver.h"
#include "Support/RefEnv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <link.h>

class TestOraDriver : public QObject {
    Q_OBJECT

private:
    // Loaded in initTestCase, and the source of the database host, port, service and demo
    // credentials for every test.
    TRefEnv Env;

    // Builds a TCP connect descriptor. SERVICE_NAME and SID are each added only when non-empty.
    // For example, service "S" with no SID gives
    // (DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=p))(CONNECT_DATA=(SERVICE_NAME=S))). With
    // both empty, CONNECT_DATA stays empty, which ConnectErrors uses for its last row.
    QString Descriptor(quint16 port, const QString& service, const QString& sid = QString()) const {
        QString text = QStringLiteral("(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=%1)(PORT=%2))"
                                      "(CONNECT_DATA=")
                           .arg(Env.Value(QStringLiteral("TV_DB_HOST")))
                           .arg(port);
        if (!service.isEmpty())
            text += QStringLiteral("(SERVICE_NAME=%1)").arg(service);
        if (!sid.isEmpty())
            text += QStringLiteral("(SID=%1)").arg(sid);
        return text + QStringLiteral("))");
    }

    // Connects with the demo user name in upper case. An empty password argument means the one
    // from the environment.
    void Open(TOraSession& session, const QString& password = QString()) {
        session.SetUsername(Env.Value(QStringLiteral("TV_DEMO_USER")).toUpper());
        session.SetPassword(password.isEmpty() ? Env.Value(QStringLiteral("TV_DEMO_PASSWORD"))
                                               : password);
        session.SetServer(Descriptor(Env.Port(QStringLiteral("TV_DB_PORT")),
                                     Env.Value(QStringLiteral("TV_DB_SERVICE"))));
        session.Connect();
    }

    // Runs work and returns the code of the EOraError it threw, or 0 if it threw none. The message
    // is written only when an error was caught, and exceptions of any other type pass through.
    static int ErrorCodeOf(const std::function<void()>& work, QString* message = nullptr) {
        try {
            work();
        } catch (const EOraError& e) {
            if (message != nullptr)
                *message = e.Message();
            return e.ErrorCode();
        }
        return 0;
    }

private slots:
    void initTestCase() { QVERIFY2(Env.Load(), qPrintable(Env.Error())); }

    void QueryWithPositionalParameters() {
        TOraSession session;
        Open(session);
        QVERIFY(session.Connected());
        auto data = session.OpenQuery(
            QStringLiteral("SELECT PARTNER_CODE, NAME FROM VELMAR_PROD.PARTNER_S_1 "
                           "WHERE PARTNER_ID >= :FROM_ID AND PARTNER_ID <= :TO_ID ORDER BY 1"),
            {1, 2});
        QCOMPARE(data->RecordCount(), 2);
        // The lookup in lower case finds PARTNER_CODE, so field names match without regard to
        // case.
        QCOMPARE(data->FieldByName(QStringLiteral("partner_code")).AsString(),
                 QStringLiteral("P0000001"));
        QCOMPARE(data->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Első Kft."));
        data->Next();
        QCOMPARE(data->Fields(0).AsString(), QStringLiteral("P0000002"));
        data->Next();
        QVERIFY(data->Eof());
        // Only :A and ? count. ':X' sits inside quotes, and b::text is a cast, not a parameter.
        QCOMPARE(TOraSession::ParamCount(
                     QStringLiteral("select ':X' from t where a = :A and b::text = ?")),
                 2);
    }

    void TypedColumns() {
        TOraSession session;
        Open(session);
        auto data = session.OpenQuery(
            QStringLiteral("select 42::integer, 3.25::numeric, true, 'abc'::varchar, null::text, "
                           "timestamp '2024-03-05 06:07:08'"));
        QCOMPARE(data->Fields(0).DataType(), TOraFieldType::ftInteger);
        QCOMPARE(data->Fields(0).AsInteger(), 42);
        QCOMPARE(data->Fields(1).AsFloat(), 3.25);
        QVERIFY(data->Fields(2).AsBoolean());
        QCOMPARE(data->Fields(3).AsString(), QStringLiteral("abc"));
        // The typed null must read as IsNull rather than as an empty string.
        QVERIFY(data->Fields(4).IsNull());
        QCOMPARE(data->Fields(5).AsDateTime(), QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8)));
    }

    void RightsAndVisibleViews() {
        TOraSession session;
        Open(session);
        auto rights = session.OpenQuery(QStringLiteral(
            "SELECT RIGHTS FROM VELMAR_PROD.USER_DETAILS_S_1 WHERE USERNAME = USER"));
        QCOMPARE(rights->Fields(0).AsString(), QStringLiteral("1234"));
    }

    void ApplicationErrorKeepsItsCode() {
        TOraSession session;
        Open(session);
        QString message;
        // The application error keeps its own code, 20101, and its full message, including the
        // bound value.
        QCOMPARE(ErrorCodeOf(
                     [&] {
                         session.OpenQuery(
                             QStringLiteral("select velmar_prod.check_partner_code(?)"),
                             {QStringLiteral("rossz")});
                     },
                     &message),
                 20101);
        QCOMPARE(message, QStringLiteral("ORA-20101: A(z) \"rossz\" partnerkód nem megfelelő."));
        QVERIFY(session.Connected()); // an error of the statement leaves the session usable
        // The second failing statement, on the same session, must report 942 with the matching
        // ORA-00942 prefix.
        QCOMPARE(
            ErrorCodeOf([&] { session.OpenQuery(QStringLiteral("select * from nincs_ilyen")); },
                        &message),
            942);
        QVERIFY(message.startsWith(QStringLiteral("ORA-00942: ")));
    }

    // kind picks the one wrong part of the connection: 0 for port 1, 1 for a wrong password, 2 for
    // the service NINCS, and 3 for no service at all. code is the error code Connect must raise
    // for that row.
    void ConnectErrors_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing listens") << 0 << 12541;
        QTest::newRow("wrong password") << 1 << 1017;
        QTest::newRow("unknown service") << 2 << 12514;
        QTest::newRow("no service in descriptor") << 3 << 12154;
    }
    void ConnectErrors() {
        QFETCH(int, kind);
        QFETCH(int, code);
        TOraSession session;
        // Unlike Open, the user name is used as the environment gives it.
        session.SetUsername(Env.Value(QStringLiteral("TV_DEMO_USER")));
        session.SetPassword(kind == 1 ? QStringLiteral("nem-jo")
                                      : Env.Value(QStringLiteral("TV_DEMO_PASSWORD")));
        const quint16 port = kind == 0 ? 1 : Env.Port(QStringLiteral("TV_DB_PORT"));
        const QString service = kind == 2   ? QStringLiteral("NINCS")
                                : kind == 3 ? QString()
                                            : Env.Value(QStringLiteral("TV_DB_SERVICE"));
        session.SetServer(Descriptor(port, service));
        QCOMPARE(ErrorCodeOf([&] { session.Connect(); }), code);
        QVERIFY(!session.Connected());
    }

    void SidWorksLikeServiceName() {
        TOraSession session;
        session.SetUsername(Env.Value(QStringLiteral("TV_DEMO_USER")));
        session.SetPassword(Env.Value(QStringLiteral("TV_DEMO_PASSWORD")));
        // The service value goes in as SID, and SERVICE_NAME is left out.
        session.SetServer(Descriptor(Env.Port(QStringLiteral("TV_DB_PORT")), QString(),
                                     Env.Value(QStringLiteral("TV_DB_SERVICE"))));
        session.Connect();
        QVERIFY(session.Connected());
    }

    void LostConnectionIsEndOfFile() {
        TOraSession session;
        Open(session);
        int notified = 0;
        session.OnAfterDisconnect = [&] { ++notified; };
        const QString pid =
            session.OpenQuery(QStringLiteral("select pg_backend_pid()"))->Fields(0).AsString();
        // The session's server process is ended from outside, through a superuser query, and that
        // query must answer "t".
        QCOMPARE(Env.SuperuserQuery(QStringLiteral("select pg_terminate_backend(%1)").arg(pid)),
                 QStringLiteral("t"));
        QString message;
        // The first query after the loss reports 3113, fires OnAfterDisconnect once and leaves the
        // session disconnected.
        QCOMPARE(ErrorCodeOf([&] { session.OpenQuery(QStringLiteral("select 1")); }, &message),
                 3113);
        QCOMPARE(message, QStringLiteral("ORA-03113: end-of-file on communication channel"));
        QCOMPARE(notified, 1);
        QVERIFY(!session.Connected());
        // A further query fails with the other code, 3114, and must not fire the handler a second
        // time.
        QCOMPARE(ErrorCodeOf([&] { session.OpenQuery(QStringLiteral("select 1")); }), 3114);
        QCOMPARE(notified, 1);
    }

    void Transactions() {
        TOraSession session;
        Open(session);
        QVERIFY(!session.InTransaction());
        session.StartTransaction();
        QVERIFY(session.InTransaction());
        session.ExecSQL(QStringLiteral("insert into velmar_prod.event_log (message) values (?)"),
                        {QStringLiteral("visszavont")});
        session.Rollback();
        QVERIFY(!session.InTransaction());
        // The rollback discarded the insert, so no row with that message remains.
        QCOMPARE(session
                     .OpenQuery(QStringLiteral("select count(*) from velmar_prod.event_log "
                                               "where message = 'visszavont'"))
                     ->Fields(0)
                     .AsInteger(),
                 0);
        session.StartTransaction();
        // Inside a read-only transaction the insert must fail with 1456. The rollback then ends
        // the transaction.
        session.ExecSQL(QStringLiteral("begin dbms_transaction.read_only; end;"));
        QCOMPARE(ErrorCodeOf([&] {
                     session.ExecSQL(QStringLiteral(
                         "insert into velmar_prod.event_log (message) values ('x')"));
                 }),
                 1456);
        session.Rollback();
    }

    void StoredProcedures() {
        TOraSession session;
        Open(session);
        // DescribeProc returns the parameters in declaration order, and ExecProc writes result and
        // output values back into the same vector.
        auto params = session.DescribeProc(QStringLiteral("VELMAR_PROD.ADD_NUMBERS"));
        QCOMPARE(params.size(), std::size_t(3));
        QCOMPARE(params[0].Name, QStringLiteral("P_A"));
        QCOMPARE(params[2].Direction, TParamDirection::pdResult);
        params[0].Value = 40;
        params[1].Value = 2;
        session.ExecProc(QStringLiteral("VELMAR_PROD.ADD_NUMBERS"), params);
        QCOMPARE(params[2].Value.toInt(), 42);

        auto proc = session.DescribeProc(QStringLiteral("velmar_prod.partner_count"));
        QCOMPARE(proc.size(), std::size_t(2));
        QCOMPARE(proc[1].Direction, TParamDirection::pdOutput);
        proc[0].Value = QStringLiteral("P");
        session.ExecProc(QStringLiteral("velmar_prod.partner_count"), proc);
        QCOMPARE(proc[1].Value.toInt(), 2);

        auto failing = session.DescribeProc(QStringLiteral("VELMAR_PROD.CHECK_PARTNER_CODE"));
        failing[0].Value = QStringLiteral("x");
        QCOMPARE(ErrorCodeOf([&] {
                     session.ExecProc(QStringLiteral("VELMAR_PROD.CHECK_PARTNER_CODE"), failing);
                 }),
                 20101);
        // Describing an unknown procedure fails with code 6550.
        QCOMPARE(ErrorCodeOf([&] { session.DescribeProc(QStringLiteral("VELMAR_PROD.NINCS")); }),
                 6550);
    }

    // The client library comes from the client folder when it holds one.
    void ClientLibraryFromClientHome() {
        Dl_info info{};
        // RTLD_NOLOAD returns a handle only if the library is already loaded; otherwise it is
        // loaded normally. dladdr on one of its symbols then gives the path of the file that was
        // actually loaded.
        void* system = dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD);
        if (system == nullptr)
            system = dlopen("libpq.so.5", RTLD_NOW);
        QVERIFY(system != nullptr);
        QVERIFY(dladdr(dlsym(system, "PQconnectdbParams"), &info) != 0);
        const QString systemFile = QString::fromLocal8Bit(info.dli_fname);
        dlclose(system);

        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("lib"))));
        // The client home gets a lib folder holding a link to that file.
        QVERIFY(QFile::link(systemFile, home.filePath(QStringLiteral("lib/libpq.so.5"))));
        // Released first so that the next Connect loads the library afresh from the client home.
        ReleaseOraClientLibrary();
        {
            TOraSession session;
            session.SetClientHome(home.path());
            Open(session);
            QCOMPARE(OraClientLibraryFile(), home.filePath(QStringLiteral("lib/libpq.so.5")));
            // Releasing while a session is connected leaves the library loaded. Only after
            // Disconnect does the release unload it.
            ReleaseOraClientLibrary(); // in use: stays
            QVERIFY(OraClientLibraryLoaded());
            session.Disconnect();
            ReleaseOraClientLibrary();
            QVERIFY(!OraClientLibraryLoaded());
        }
        QTemporaryDir empty;
        TOraSession session;
        session.SetClientHome(empty.path());
        Open(session);
        // With no library in the client home, the bare file name is used.
        QCOMPARE(OraClientLibraryFile(), QStringLiteral("libpq.so.5"));
        session.Disconnect();
        ReleaseOraClientLibrary();
    }
};

QTEST_GUILESS_MAIN(TestOraDriver)
#include "tst_OraDriver.moc"
