// ctest-label: unit
// The system-information module: the row rule, the parsers of the kernel's
// and the distribution's files, the loaders over set facts, and the gathered
// text of this machine.
#include "Common/Config/Config.h"
#include "Common/Debug/SysInfo.h"
#include "Common/Util/StrUtilsEx.h"
#include "Common/Util/SysUtilsEx.h"
#include "Support/FakeSystemFacts.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>

namespace {

// Byte multiples used to build the memory and allocator facts; products such as 8 * GiB stay well
// inside qint64.
constexpr qint64 GiB = 1024LL * 1024 * 1024;
constexpr qint64 MiB = 1024LL * 1024;

// A module over set facts; the process-wide reference names it while it lives.
struct TFakeModule {
    // Non-owning pointer into the facts the module owns, kept so a test can change the facts after
    // the module is built; it is valid only while Module lives.
    TFakeSystemFacts* Facts;
    // Owns the facts, so the module's lifetime bounds both the process-wide reference and the
    // validity of Facts.
    std::unique_ptr<TSysInfoModule> Module;
    TFakeModule() {
        // The facts are created first so their address can be kept before ownership moves into the
        // module's constructor.
        auto facts = std::make_unique<TFakeSystemFacts>();
        Facts = facts.get();
        Module = std::make_unique<TSysInfoModule>(std::move(facts));
    }
};

// Runs one loader on a list seeded with a "left=over" row and the flag set to true. The seed shows
// whether the loader replaced the list or left it alone: with a module alive, no expected result
// holds the seed, while without one the software and system memory loaders return it untouched.
QStringList Load(TSysInfoModule::TLoader loader) {
    QStringList lines{QStringLiteral("left=over")};
    loader(lines, true);
    return lines;
}

// The rows of one section of the gathered text.
QStringList SectionRows(const QStringList& text, const QString& title) {
    // indexOf needs an exact line match, so "Windows" finds the section title and not rows such as
    // "Windows verzió=...". A missing title gives an empty result rather than an error.
    const qsizetype start = text.indexOf(title);
    if (start < 0)
        return {};
    QStringList rows;
    // Rows start two lines after the title because a blank line follows every title. They run
    // until the next 80-dash separator or the end of the text, so the last section needs no
    // closing separator.
    for (qsizetype i = start + 2; i < text.size() && text[i] != QString(80, '-'); ++i)
        rows << text[i];
    return rows;
}

} // namespace

// The tests run as private slots in declaration order. Several of them need every module to be
// gone when they end, because globalReference and the module-free part of tarvolinAndFolders
// expect the global reference to be null.
class TestSysInfo : public QObject {
    Q_OBJECT

private slots:
    // Cases checked for SetRow: the name matches the text before a line's first '=' ignoring case,
    // and only the first match is replaced, in place and with the new spelling of the name. An
    // empty value deletes that match or adds nothing, lines without '=' never match, and an
    // unmatched name is appended at the end.
    void setRow_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("appended") << QStringList{"A=1"} << "B"
                                  << "2" << QStringList{"A=1", "B=2"};
        QTest::newRow("replaced ignoring case, in place")
            << QStringList{"A=1", "cpu=x", "C=3"} << "CPU"
            << "y" << QStringList{"A=1", "CPU=y", "C=3"};
        QTest::newRow("only the first of two replaced") << QStringList{"N=1", "n=2"} << "N"
                                                        << "9" << QStringList{"N=9", "n=2"};
        QTest::newRow("empty value removes") << QStringList{"A=1", "B=2"} << "a"
                                             << "" << QStringList{"B=2"};
        QTest::newRow("empty value adds nothing") << QStringList{"A=1"} << "B"
                                                  << "" << QStringList{"A=1"};
        QTest::newRow("plain line is no row") << QStringList{"Program", ""} << "Program"
                                              << "x" << QStringList{"Program", "", "Program=x"};
        // "A=b=c" has the name "A", so the name "A=b" finds no row and "A=b=d" is appended beside
        // it.
        QTest::newRow("name is the text before the first =")
            << QStringList{"A=b=c"} << "A=b"
            << "d" << QStringList{"A=b=c", "A=b=d"};
        QTest::newRow("value may hold =") << QStringList{} << "K"
                                          << "a=b" << QStringList{"K=a=b"};
    }
    void setRow() {
        QFETCH(QStringList, before);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QStringList, after);
        // SetRow edits the list it is given, so the same list is what gets compared.
        TSysInfoModule::SetRow(before, name, value);
        QCOMPARE(before, after);
    }

    // Commented and malformed lines are dropped, which is why exactly six keys remain:
    // PRETTY_NAME, NAME, VERSION_ID, VARIANT, QUOTED and BARE. Single and double quotes are
    // stripped, and backslash escapes inside double quotes are undone.
    void osRelease() {
        const QHash<QString, QString> values =
            ParseOsRelease("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                           "NAME=\"Debian GNU/Linux\"\n"
                           "# VERSION_ID=\"commented\"\n"
                           "VERSION_ID=\"12\"\n"
                           "VARIANT='Server Edition'\n"
                           "QUOTED=\"say \\\"hi\\\"\"\n"
                           "BARE=plain\n"
                           "broken line\n");
        QCOMPARE(values.value("PRETTY_NAME"), QString("Debian GNU/Linux 12 (bookworm)"));
        QCOMPARE(values.value("VERSION_ID"), QString("12"));
        QCOMPARE(values.value("VARIANT"), QString("Server Edition"));
        QCOMPARE(values.value("QUOTED"), QString("say \"hi\""));
        QCOMPARE(values.value("BARE"), QString("plain"));
        QCOMPARE(values.size(), 6);
    }

    // The frequency comes from the first processor's model name when it states one: "@ 3.10GHz"
    // gives 3100 over its "cpu MHz" of 1600, and the second processor's 3400 is never used.
    // Without a stated frequency the cpu MHz field is taken, and "@ 866MHz" is read as MHz.
    void cpuInfo_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("mhz");
        QTest::newRow("stated frequency wins over the current one")
            << QByteArray("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                          "model name\t: Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz\n"
                          "cpu MHz\t\t: 1600.000\n\nprocessor\t: 1\n"
                          "model name\t: Other\ncpu MHz\t\t: 3400.000\n")
            << "Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz" << 3100.0;
        QTest::newRow("no stated frequency: cpu MHz")
            << QByteArray("processor\t: 0\nmodel name\t: AMD EPYC 7B13\ncpu MHz\t\t: 2449.998\n")
            << "AMD EPYC 7B13" << 2449.998;
        QTest::newRow("stated in MHz")
            << QByteArray("model name\t: Pentium III @ 866MHz\ncpu MHz : 500\n")
            << "Pentium III @ 866MHz" << 866.0;
        // With neither field the parser yields an empty name and 0, which FrequencyText turns into
        // an empty text.
        QTest::newRow("neither name nor frequency")
            << QByteArray("processor\t: 0\nBogoMIPS\t: 50.00\n") << "" << 0.0;
    }
    void cpuInfo() {
        QFETCH(QByteArray, text);
        QFETCH(QString, model);
        QFETCH(double, mhz);
        const TCpuFacts cpu = ParseCpuInfo(text);
        QCOMPARE(cpu.ModelName, model);
        QCOMPARE(cpu.NominalMHz, mhz);
    }

    // Sizes are read in kB and multiplied by 1024, so 8052020 kB becomes 8245268480 bytes. Lines
    // such as Buffers and HugePages_Total feed no checked field.
    void memInfo() {
        const TMemoryFacts m = ParseMemInfo("MemTotal:        8052020 kB\n"
                                            "MemFree:          402340 kB\n"
                                            "MemAvailable:    5020100 kB\n"
                                            "Buffers:          100000 kB\n"
                                            "SwapTotal:       1048572 kB\n"
                                            "SwapFree:         524288 kB\n"
                                            "CommitLimit:     5074580 kB\n"
                                            "Committed_AS:    3000000 kB\n"
                                            "HugePages_Total:       0\n");
        QCOMPARE(m.Total, 8052020LL * 1024);
        QCOMPARE(m.Free, 402340LL * 1024);
        QCOMPARE(m.Available, 5020100LL * 1024);
        QCOMPARE(m.SwapTotal, 1048572LL * 1024);
        QCOMPARE(m.SwapFree, 524288LL * 1024);
        QCOMPARE(m.CommitLimit, 5074580LL * 1024);
        QCOMPARE(m.Committed, 3000000LL * 1024);

        // An old kernel without MemAvailable, a garbled line, an absurd size.
        const TMemoryFacts old = ParseMemInfo("MemTotal: 1024 kB\nMemAvailable: lots kB\n"
                                              "SwapTotal: 99999999999999999999 kB\n");
        // A value that is not a number, or one too large to hold, leaves its field at -1; an empty
        // text leaves MemTotal at -1 too.
        QCOMPARE(old.Total, 1024LL * 1024);
        QCOMPARE(old.Available, -1LL);
        QCOMPARE(old.SwapTotal, -1LL);
        QCOMPARE(ParseMemInfo("").Total, -1LL);
    }

    // In these cases a default route is a row whose destination is 00000000 with flags 0003. The
    // same kind of row with flags 0002 yields no interface, and a row with any other destination
    // never counts.
    void routes_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("iface");
        const QByteArray head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask"
                                "\t\tMTU\tWindow\tIRTT\n";
        const QByteArray local = "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
        QTest::newRow("default route") << head + local +
                                              "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t"
                                              "00000000\t0\t0\t0\n"
                                       << "wlan0";
        QTest::newRow("only a local network") << head + local << "";
        QTest::newRow("default route down")
            << head + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"
            << "";
        // A header alone, or lines with too few columns, give an empty name and no default route
        // rather than failing.
        QTest::newRow("header only") << head << "";
        QTest::newRow("garbage") << QByteArray("x\n1 2 3\n") << "";
    }
    void routes() {
        QFETCH(QByteArray, text);
        QFETCH(QString, iface);
        QCOMPARE(DefaultRouteInterface(text), iface);
        // HasDefaultRoute must agree with DefaultRouteInterface in every case, a non-empty name
        // meaning true.
        QCOMPARE(HasDefaultRoute(text), !iface.isEmpty());
    }

    // Rules pinned by these cases: the default route's interface gives its IPv4 address even when
    // it is down. When that interface is unknown, has no IPv4 address, or there is no route, the
    // first up, non-loopback interface's IPv4 is used, skipping IPv6 addresses such as fe80::1.
    // Only a loopback gives an empty text.
    void primaryIPv4_data() {
        QTest::addColumn<QString>("routeInterface");
        QTest::addColumn<QStringList>("interfaces"); // NAME up|down|loopback ADDRESS...
        QTest::addColumn<QString>("address");
        const QStringList machine = {"lo loopback 127.0.0.1", "eth0 up fe80::1 192.0.2.5",
                                     "wlan0 up 10.0.0.7"};
        QTest::newRow("the default route's interface") << "wlan0" << machine << "10.0.0.7";
        QTest::newRow("no default route: first up, not loopback") << "" << machine << "192.0.2.5";
        QTest::newRow("route interface without IPv4")
            << "tun0" << QStringList({"tun0 up 2001:db8::1", "eth0 up 192.0.2.5"}) << "192.0.2.5";
        QTest::newRow("route interface down still counts")
            << "eth1" << QStringList({"eth0 up 192.0.2.5", "eth1 down 192.0.2.6"}) << "192.0.2.6";
        QTest::newRow("down interfaces passed over")
            << "" << QStringList({"eth0 down 192.0.2.5", "eth1 up 192.0.2.6"}) << "192.0.2.6";
        QTest::newRow("only the loopback") << "" << QStringList({"lo loopback 127.0.0.1"}) << "";
        QTest::newRow("unknown route interface")
            << "ppp0" << QStringList({"eth0 up 192.0.2.5"}) << "192.0.2.5";
    }
    void primaryIPv4() {
        QFETCH(QString, routeInterface);
        QFETCH(QStringList, interfaces);
        QFETCH(QString, address);
        QList<TNetInterface> list;
        for (const QString& line : interfaces) {
            // Each line reads "NAME state ADDRESS...". The state word "loopback" also counts as
            // up, since only "down" marks an interface as down.
            const QStringList w = line.split(' ');
            TNetInterface iface;
            iface.Name = w[0];
            iface.Up = w[1] != "down";
            iface.Loopback = w[1] == "loopback";
            for (qsizetype i = 2; i < w.size(); ++i)
                iface.Addresses << TIpAddress(w[i]);
            list << iface;
        }
        QCOMPARE(PrimaryIPv4(routeInterface, list), address);
    }

    // The local address is the second column. Only the row bound there to port 0089 counts; the
    // same port in the remote column does not, and an empty text gives false.
    void netBios_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("present");
        const QByteArray head = "  sl  local_address rem_address   st tx_queue rx_queue tr "
                                "tm->when retrnsmt   uid  timeout inode ref pointer drops\n";
        QTest::newRow("name service bound")
            << head + "  123: 00000000:0089 00000000:0000 07 00000000:00000000 00:00000000 "
                      "00000000     0        0 12345 2 0000000000000000 0\n"
            << true;
        QTest::newRow("only DNS")
            << head + "  7: 3500007F:0035 00000000:0000 07 00000000:00000000 00:00000000 "
                      "00000000   101        0 999 2 0000000000000000 0\n"
            << false;
        QTest::newRow("port 137 as remote only")
            << head + "  8: 0100007F:1F90 0100007F:0089 01 00000000:00000000 00:00000000 "
                      "00000000     0        0 1 2 0000000000000000 0\n"
            << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void netBios() {
        QFETCH(QByteArray, text);
        QFETCH(bool, present);
        QCOMPARE(HasNetBiosNameService(text), present);
    }

    // ParseCapabilities needs both CapPrm and CapEff as hex masks. Without CapEff, or with a mask
    // that is not hex, it returns false, and the outputs are then not compared.
    void capabilities_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint64>("permitted");
        QTest::addColumn<quint64>("effective");
        QTest::newRow("both sets") << QByteArray("Name:\tx\nCapInh:\t0000000000000000\n"
                                                 "CapPrm:\t000001ffffffffff\n"
                                                 "CapEff:\t0000000000000401\n")
                                   << true << quint64(0x1ffffffffffULL) << quint64(0x401);
        QTest::newRow("no effective set")
            << QByteArray("CapPrm:\t0000000000000001\n") << false << quint64(0) << quint64(0);
        QTest::newRow("garbled") << QByteArray("CapPrm:\tzz\nCapEff:\t0\n") << false << quint64(0)
                                 << quint64(0);
    }
    void capabilities() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(quint64, permitted);
        QFETCH(quint64, effective);
        quint64 p = 0;
        quint64 e = 0;
        QCOMPARE(ParseCapabilities(text, p, e), ok);
        if (ok) {
            QCOMPARE(p, permitted);
            QCOMPARE(e, effective);
        }
        // Known numbers give their kernel names, while 63 falls back to "cap_" followed by the
        // number.
        QCOMPARE(CapabilityName(0), QString("cap_chown"));
        QCOMPARE(CapabilityName(21), QString("cap_sys_admin"));
        QCOMPARE(CapabilityName(40), QString("cap_checkpoint_restore"));
        QCOMPARE(CapabilityName(63), QString("cap_63"));
    }

    // Records are separated by blank lines, and only requested packages with the status "install
    // ok installed" are kept. So calc (config files only), base (absent) and unrelated (not
    // requested) are dropped, and impress maps to an empty version. The indented continuation line
    // never replaces writer's Version.
    void dpkgStatus() {
        const QByteArray text = "Package: libreoffice-writer\n"
                                "Status: install ok installed\n"
                                "Version: 4:7.4.7-1+deb12u5\n"
                                "Description: word processor\n"
                                " Version: 9.9 is a continuation line\n"
                                "\n"
                                "Package: libreoffice-calc\n"
                                "Status: deinstall ok config-files\n"
                                "Version: 4:7.4.7-1\n"
                                "\n"
                                "Package: libreoffice-impress\n"
                                "Status: install ok installed\n"
                                "\n"
                                "Package: unrelated\n"
                                "Status: install ok installed\n"
                                "Version: 1.0\n";
        const QHash<QString, QString> found =
            ParseDpkgStatus(text, {"libreoffice-writer", "libreoffice-calc", "libreoffice-impress",
                                   "libreoffice-base"});
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.value("libreoffice-writer"), QString("4:7.4.7-1+deb12u5"));
        QVERIFY(found.contains("libreoffice-impress"));
        QVERIFY(found.value("libreoffice-impress").isEmpty());
    }

    // Expected texts under a Hungarian default locale, hence the comma. Values below 1000 MHz
    // become whole MHz (733.4 gives "733 MHz") and larger ones GHz with two decimals, while 998
    // gives "1000 MHz" rather than GHz. The exact results, such as 1010 giving "1,02 GHz", must
    // survive any change to the rounding.
    void frequencyText_data() {
        QTest::addColumn<double>("mhz");
        QTest::addColumn<QString>("text");
        QTest::newRow("standard 33") << 733.4 << "733 MHz";
        QTest::newRow("standard 66") << 865.9 << "866 MHz";
        QTest::newRow("rounded up to 1 000") << 998.0 << "1000 MHz";
        QTest::newRow("GHz with the locale's separator") << 2398.0 << "2,40 GHz";
        QTest::newRow("rounded down to 90") << 3194.0 << "3,19 GHz";
        QTest::newRow("rounded to 66") << 1667.0 << "1,67 GHz";
        QTest::newRow("halfway rounds up") << 1010.0 << "1,02 GHz";
        QTest::newRow("halfway to the next hundred") << 2395.0 << "2,40 GHz";
        QTest::newRow("unknown") << 0.0 << "";
    }
    void frequencyText() {
        QFETCH(double, mhz);
        QFETCH(QString, text);
        // The default locale is process-wide, so it is put back before QCOMPARE, which returns on
        // failure and would otherwise leave Hungarian in force for later tests.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::Hungarian, QLocale::Hungary));
        const QString result = TSysInfoModule::FrequencyText(mhz);
        QLocale::setDefault(saved);
        QCOMPARE(result, text);
    }

    // The epoch before ':' and the revision after '-' are dropped and only major.minor is kept:
    // "4:7.4.7-1+deb12u5" gives "LibreOffice 7.4". A version without a minor part, or an empty
    // one, gives an empty text.
    void officeVersionText_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("epoch and revision") << "4:7.4.7-1+deb12u5"
                                            << "LibreOffice 7.4";
        QTest::newRow("plain") << "24.2.1"
                               << "LibreOffice 24.2";
        QTest::newRow("no minor") << "7"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void officeVersionText() {
        QFETCH(QString, version);
        QFETCH(QString, text);
        QCOMPARE(TSysInfoModule::OfficeVersionText(version), text);
    }

    void windowsRows() {
        TFakeModule fake;
        fake.Facts->Os = {"Debian GNU/Linux",
                          "Debian GNU/Linux 12 (bookworm)",
                          "12",
                          "",
                          "Linux",
                          "6.1.0-18-amd64",
                          "x86_64",
                          true};
        // With a pretty name, that name fills both the version and the product rows. The kernel
        // release becomes the package row, the true flag gives "64 bites", and the version number
        // joins name and version id as "Debian GNU/Linux 12".
        QCOMPARE(Load(&TSysInfoModule::LoadWindowsInfo),
                 QStringList({"Windows verzió=Debian GNU/Linux 12 (bookworm)",
                              "Windows termék azonosító=Debian GNU/Linux 12 (bookworm)",
                              "Csomag azonosító=6.1.0-18-amd64", "Rendszer típusa=64 bites",
                              "Verzió szám=Debian GNU/Linux 12"}));
        // Without a pretty name, the version row joins name and version id ("Fedora Linux 39") and
        // the product row adds the variant. The edition row appears only because a variant is set,
        // and false gives "32 bites".
        fake.Facts->Os = {"Fedora Linux", "",    "39",   "Workstation Edition",
                          "Linux",        "6.5", "i686", false};
        QCOMPARE(
            Load(&TSysInfoModule::LoadWindowsInfo),
            QStringList({"Windows verzió=Fedora Linux 39", "Windows kiadás=Workstation Edition",
                         "Windows termék azonosító=Fedora Linux 39 Workstation Edition",
                         "Csomag azonosító=6.5", "Rendszer típusa=32 bites",
                         "Verzió szám=Fedora Linux 39"}));
    }

    void memoryRows() {
        TFakeModule fake;
        fake.Facts->Mem = {8 * GiB, GiB, 2 * GiB, GiB, 256 * MiB, 5 * GiB, 3 * GiB};
        // Derived rows: load 75% = (8 − 2)/8 with 2 GiB free physical memory, and swap use 75% =
        // (1 GiB − 256 MiB)/1 GiB. Virtual memory is 9 GiB = 8 GiB + 1 GiB swap, with 2 GiB + 256
        // MiB free. Pageable memory is the 5 GiB limit, with 5 − 3 = 2 GiB free.
        QCOMPARE(
            Load(&TSysInfoModule::LoadSystemMemoryInfo),
            QStringList({"Memória terheltsége=75%", "Lapozófájl mérete=" + SizeToText(GiB),
                         "Lapozófájl kihasználtság=75%", "Fizikai memória=" + SizeToText(8 * GiB),
                         "Szabad fizikai memória=" + SizeToText(2 * GiB),
                         "Virtuális memória=" + SizeToText(9 * GiB),
                         "Szabad virtuális memória=" + SizeToText(2 * GiB + 256 * MiB),
                         "Lapozható memória=" + SizeToText(5 * GiB),
                         "Szabad lapozható memória=" + SizeToText(2 * GiB)}));
        // No swap at all; over-committed memory has nothing free.
        fake.Facts->Mem = {4 * GiB, GiB, -1, 0, 0, 2 * GiB, 3 * GiB};
        // With availability unknown (-1) the load still comes out as 75%, matching (4 − 1)/4 with
        // the 1 GiB figure. Zero swap gives 0% rather than a division by zero, and 3 GiB committed
        // over a 2 GiB limit gives 0 free pageable memory, not a negative size.
        const QStringList rows = Load(&TSysInfoModule::LoadSystemMemoryInfo);
        QVERIFY(rows.contains("Memória terheltsége=75%"));
        QVERIFY(rows.contains("Lapozófájl kihasználtság=0%"));
        QVERIFY(rows.contains("Szabad lapozható memória=" + SizeToText(0)));

        // The hardware rows take the CPU name verbatim and its frequency through FrequencyText.
        // Installed and free memory come from the memory facts set above: 4 GiB and 1 GiB.
        fake.Facts->Cpu = {"Intel(R) Xeon(R) CPU @ 2.20GHz", 2200};
        QCOMPARE(Load(&TSysInfoModule::LoadHardwareInfo),
                 QStringList({"CPU azonosítója=Intel(R) Xeon(R) CPU @ 2.20GHz",
                              "CPU sebessége=" + TSysInfoModule::FrequencyText(2200),
                              "Telepített memória=" + SizeToText(4 * GiB),
                              "Szabad memória=" + SizeToText(GiB)}));
    }

    void programMemoryRows() {
        TFakeModule fake;
        // Each allocator figure appears in its own row. The efficiency row uses the default locale
        // with two decimals, so the expectation formats 50 the same way instead of hard-coding a
        // separator.
        fake.Facts->Alloc = {3 * MiB, MiB, 12, 2 * MiB, 2, MiB};
        QCOMPARE(Load(&TSysInfoModule::LoadApplicationMemoryInfo),
                 QStringList({"Apró memória blokkok teljes mérete=" + SizeToText(3 * MiB),
                              "Apró memória blokkok lefoglalt mérete=" + SizeToText(MiB),
                              "Közepes blokkok száma=12",
                              "Közepes blokkok mérete=" + SizeToText(2 * MiB),
                              "Nagy blokkok száma=2", "Nagy blokkok mérete=" + SizeToText(MiB),
                              "Összes foglalt memória=" + SizeToText(2 * MiB),
                              "Memória kezelés költsége=" + SizeToText(2 * MiB),
                              "Hatékonysági mutató=" + QLocale().toString(50.0, 'f', 2) + "%"}));
    }

    void softwareAndUserRows() {
        TFakeModule fake;
        // Booleans are written as "True" and "False", and the six network facts become the six
        // rows in the same order.
        fake.Facts->Net = {"gep1", "iroda.local", "kovacs", "192.168.2.10", true, false};
        QCOMPARE(
            Load(&TSysInfoModule::LoadSoftwareInfo),
            QStringList({"Számítógépnév=gep1", "Munkacsoport=iroda.local", "Felhasználó=kovacs",
                         "IP cím=192.168.2.10", "Hálózat=True", "NetBios=False"}));
        // With the user's own group, users and nogroup, no root flag and the fourth flag true, the
        // expected rows are: not an administrator, a user, a guest, the fourth row true, and no
        // right to change settings.
        fake.Facts->UserInfo = {"kovacs", {"kovacs", "users", "nogroup"}, false, true};
        QCOMPARE(Load(&TSysInfoModule::LoadUserInfo),
                 QStringList({"Rendszergazda=False", "Felhasználó=True", "Vendég=True",
                              "Felhasználói felügyelet aktív=True",
                              "A rendszer beállításokat módosíthatja=False"}));
        // The administrators' groups, whatever the process running the test is.
        for (const char* group : {"sudo", "wheel", "admin"}) {
            fake.Facts->UserInfo = {"kovacs", {"kovacs", group}, false, false};
            QVERIFY2(Load(&TSysInfoModule::LoadUserInfo).contains("Rendszergazda=True"), group);
        }
        // A root user counts as administrator and may change settings, but is then neither user
        // nor guest.
        fake.Facts->UserInfo = {"root", {"root"}, true, false};
        const QStringList root = Load(&TSysInfoModule::LoadUserInfo);
        QVERIFY(root.contains("Rendszergazda=True"));
        QVERIFY(root.contains("Felhasználó=False"));
        QVERIFY(root.contains("Vendég=False"));
        QVERIFY(root.contains("A rendszer beállításokat módosíthatja=True"));
    }

    void privileges() {
        TFakeModule fake;
        // Each capability becomes a row of its name and effective flag, in the order set.
        fake.Facts->Caps = {{0, "cap_chown", true}, {21, "cap_sys_admin", false}};
        QCOMPARE(Load(&TSysInfoModule::LoadProcessPrivilages),
                 QStringList({"cap_chown=True", "cap_sys_admin=False"}));
        fake.Facts->CapsFail = true;
        QStringList lines;
        // Unlike the office loader, this loader raises EOSError. The gathering test below shows
        // that failure confined to its own section.
        QVERIFY_THROWS_EXCEPTION(EOSError, TSysInfoModule::LoadProcessPrivilages(lines, true));
    }

    void officeRows() {
        TFakeModule fake;
        // Writer feeds the Word row, calc the Excel row and impress the PowerPoint row. An empty
        // or unreadable version gives "Ismeretlen verzió", a package not listed gives "Nincsen
        // telepítve", and the seven rows keep a fixed order.
        fake.Facts->Packages = {{"libreoffice-writer", "4:7.4.7-1+deb12u5"},
                                {"libreoffice-calc", ""},
                                {"libreoffice-impress", "unreadable"}};
        QCOMPARE(Load(&TSysInfoModule::LoadOfficeInfo),
                 QStringList({"Word=LibreOffice 7.4", "Excel=Ismeretlen verzió",
                              "Access=Nincsen telepítve", "PowerPoint=Ismeretlen verzió",
                              "FrontPage=Nincsen telepítve", "Outlook=Nincsen telepítve",
                              "Project=Nincsen telepítve"}));
        // A failing package query is not raised: all seven rows then report not installed.
        fake.Facts->PackagesFail = true;
        const QStringList failed = Load(&TSysInfoModule::LoadOfficeInfo);
        QCOMPARE(failed.size(), 7);
        for (const QString& row : failed)
            QVERIFY2(row.endsWith("=Nincsen telepítve"), qPrintable(row));
    }

    void tarvolinAndFolders() {
        {
            TFakeModule fake;
            // An empty TarvolinUserName gives no row at all, not a row with an empty value.
            QCOMPARE(Load(&TSysInfoModule::LoadTarvolinInfo), QStringList());
            fake.Module->TarvolinUserName = "KOVACS";
            QCOMPARE(Load(&TSysInfoModule::LoadTarvolinInfo),
                     QStringList({"Bejelentkezett felhasználó=KOVACS"}));
            // With a module, the twelve path-type rows come first and six rows from the fake facts
            // follow. So index 12 is the fake's folder 0, index 14 its folder 2 and index 17 its
            // folder 5.
            const QStringList folders = Load(&TSysInfoModule::LoadSpecialFolders);
            QCOMPARE(folders.size(), 18);
            QCOMPARE(folders.value(12), QString("Program adatok=/fake/0"));
            QCOMPARE(folders.value(14), QString("Asztal=/fake/2"));
            QCOMPARE(folders.value(17), QString("Windows=/fake/5"));
        }
        // Without the module: the path types only, from type 1 on.
        QVERIFY(SysInfoModule == nullptr);
        const QStringList folders = Load(&TSysInfoModule::LoadSpecialFolders);
        QCOMPARE(folders.size(), 12);
        QCOMPARE(folders.first(),
                 "Program=" + TPathHelper::FromFile().GetPath(TPathHelper::piRuntime));
        QCOMPARE(folders.last(), "Szerver hibajegyek=" + TPathHelper::FromFile().GetPath(
                                                             TPathHelper::piServerErrorRiports));
        QCOMPARE(Load(&TSysInfoModule::LoadSoftwareInfo), QStringList({"left=over"}));
        QCOMPARE(Load(&TSysInfoModule::LoadSystemMemoryInfo), QStringList({"left=over"}));
        // Without a module the hardware loader still gives two rows, installed and free memory,
        // and drops the seed.
        const QStringList hardware = Load(&TSysInfoModule::LoadHardwareInfo);
        QCOMPARE(hardware.size(), 2);
        QVERIFY(hardware.value(0).startsWith("Telepített memória="));
        QVERIFY(hardware.value(1).startsWith("Szabad memória="));
    }

    void gatheredTextOfThisMachine() {
        // PATH gets an empty element between two colons. It is restored right after gathering,
        // before any check that could return early.
        const QByteArray savedPath = qgetenv("PATH");
        qputenv("PATH", "/usr/local/bin::/usr/bin");
        // A real module over this machine, so the checks cover the layout and only loose
        // properties of the values.
        TSysInfoModule module;
        QStringList text{"Felhasználó=korábbi"};
        module.GatherTextInfo(text, true);
        qputenv("PATH", savedPath);

        // With the flag true, the seeded "Felhasználó=korábbi" row is gone, and the text starts
        // with the untitled "Program" block.
        QCOMPARE(text.value(0), QString("Program"));
        QCOMPARE(text.value(1), QString());
        QVERIFY(text.value(2).startsWith("Program fájl neve="));
        const QStringList titles = {"Tarvolin",
                                    "Windows",
                                    "Hardver",
                                    "Szoftver",
                                    "PATH környezeti változó",
                                    "Környezeti változók",
                                    "Speciális mappa helyek",
                                    "Rendszer memória információk",
                                    "Program memória információk",
                                    "Felhasználói jogok",
                                    "Lokális Windows jogosultságok",
                                    "Telepített Office csomagok"};
        QStringList seen;
        // Every titled section is an 80-dash separator, its title and a blank line. The titles
        // found this way must match the list in full and in order, so a new section needs its
        // title added here.
        for (qsizetype i = 0; i + 2 < text.size(); ++i) {
            if (text[i] == QString(80, '-')) {
                seen << text[i + 1];
                QCOMPARE(text[i + 2], QString());
            }
        }
        QCOMPARE(seen, titles);

        QStringList users;
        for (const QString& line : text) {
            if (line.startsWith("Felhasználó="))
                users << line;
        }
        // Exactly two rows start with "Felhasználó=": the user name in Szoftver and the membership
        // flag in Felhasználói jogok.
        QCOMPARE(users.size(), 2);
        const QString user = SectionRows(text, "Szoftver").filter("Felhasználó=").value(0);
        QVERIFY(user.size() > QString("Felhasználó=").size());
        const QString member =
            SectionRows(text, "Felhasználói jogok").filter("Felhasználó=").value(0);
        QVERIFY(member == "Felhasználó=True" || member == "Felhasználó=False");

        // The PATH section splits on ':' and keeps the empty element as a blank row.
        QCOMPARE(SectionRows(text, "PATH környezeti változó"),
                 QStringList({"/usr/local/bin", "", "/usr/bin"}));
        QVERIFY(SectionRows(text, "Környezeti változók").contains("PATH=/usr/local/bin::/usr/bin"));
        // The office section always has seven rows, whatever is installed.
        QCOMPARE(SectionRows(text, "Telepített Office csomagok").size(), 7);
        QVERIFY(SectionRows(text, "Hardver").size() >= 2);
        QVERIFY(!SectionRows(text, "Rendszer memória információk").isEmpty());
    }

    void gatheringKeepsEarlierLines() {
        TSysInfoModule module;
        QStringList text{"Felhasználó=korábbi", "Program"};
        // With the flag false, the earlier lines stay and the gathered text follows them. So the
        // seeded "Program" at index 1 is followed by the new title and its blank line, and the
        // seed plus the two sections give three user rows.
        module.GatherTextInfo(text, false);
        QCOMPARE(text.value(0), QString("Felhasználó=korábbi"));
        QCOMPARE(text.value(1), QString("Program"));
        QCOMPARE(text.value(2), QString("Program"));
        QCOMPARE(text.value(3), QString());
        QCOMPARE(text.filter(QRegularExpression("^Felhasználó=")).size(), 3);
    }

    // A section that raises does not stop the gathering: it holds one row
    // that names it and says why, every other section is there in full.
    void failingSectionIsNamedAndTheRestFollows() {
        // One capability and one package keep the healthy text small. The privileges section then
        // has one row, as its failure row does, so both texts keep the same length.
        TFakeModule fake;
        fake.Facts->Caps = {{0, "cap_chown", true}};
        fake.Facts->Packages = {{"libreoffice-writer", "4:7.4.7-1+deb12u5"}};
        QStringList healthy;
        fake.Module->GatherTextInfo(healthy, true);
        QCOMPARE(SectionRows(healthy, "Lokális Windows jogosultságok"),
                 QStringList({"cap_chown=True"}));

        fake.Facts->CapsFail = true;
        // The reason is taken by running the failing loader directly, so the expected row holds
        // the exact message the gathering sees.
        QString reason;
        try {
            QStringList lines;
            TSysInfoModule::LoadProcessPrivilages(lines, true);
        } catch (const std::exception& e) {
            reason = ExceptionMessage(e);
        }
        QVERIFY(!reason.isEmpty());
        QStringList text;
        fake.Module->GatherTextInfo(text, true);
        QCOMPARE(SectionRows(text, "Lokális Windows jogosultságok"),
                 QStringList({"Hiba=A Lokális Windows jogosultságok szakasz nem gyűjthető össze: " +
                              reason + (reason.endsWith('.') ? "" : ".")}));
        // Only that section differs from the healthy text.
        QCOMPARE(text.size(), healthy.size());
        // Line by line, every difference must be a failure row, so a shifted or missing section
        // elsewhere fails here.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != healthy[i])
                QVERIFY2(text[i].startsWith("Hiba="), qPrintable(text[i]));
        }
        // The office section comes after the failing one and must still match the healthy text.
        QCOMPARE(SectionRows(text, "Telepített Office csomagok"),
                 SectionRows(healthy, "Telepített Office csomagok"));
    }

    // The failure row is one line ending with a full stop, whatever the
    // reason's text holds; the article agrees with the section's title.
    void failureRowText_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("row");
        QTest::newRow("reason without full stop")
            << "Felhasználói jogok"
            << "Permission denied"
            << "Hiba=A Felhasználói jogok szakasz nem gyűjthető össze: Permission denied.";
        // Line breaks become single spaces, so "első sor\r\nmásodik sor." gives "első sor második
        // sor.", and a reason already ending with a full stop gets no second one.
        QTest::newRow("reason of several lines")
            << "Hardver"
            << "első sor\r\nmásodik sor."
            << "Hiba=A Hardver szakasz nem gyűjthető össze: első sor második sor.";
        QTest::newRow("title with a vowel") << "Office"
                                            << "nincs."
                                            << "Hiba=Az Office szakasz nem gyűjthető össze: nincs.";
    }
    void failureRowText() {
        QFETCH(QString, title);
        QFETCH(QString, reason);
        QFETCH(QString, row);
        // SectionFailureRow is static and needs no module, so the row text can be checked on its
        // own.
        QCOMPARE(TSysInfoModule::SectionFailureRow(title, reason), row);
    }

    void globalReference() {
        // The global reference is set when a module is constructed and cleared when it is
        // destroyed. This test relies on no earlier test leaving a module alive.
        QVERIFY(SysInfoModule == nullptr);
        {
            TSysInfoModule module;
            QCOMPARE(SysInfoModule, &module);
        }
        QVERIFY(SysInfoModule == nullptr);
    }
};

// The main function builds a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSysInfo)
#include "tst_SysInfo.moc"
