// ctest-label: unit
#include "Common/Repository/ObjXmlPersist.h"
#include "Common/Repository/Repository.h"
#include "Common/Repository/ValueText.h"
#include "Support/TempAppData.h"

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

// ---- a settings object with a member of every kind

enum TColour { clRed, clGreen, clBlue };
// Supplies the enumeration's value names in declaration order, so Colour is saved by name;
// conversionErrors expects an unknown name or a bare number such as 2 to be rejected on load. The
// function-local static is built on first call and the same object is returned each time after.
const TEnumTypeInfo& EnumTypeInfoOf(TColour) {
    static const TEnumTypeInfo info{
        QStringLiteral("TColour"),
        {QStringLiteral("clRed"), QStringLiteral("clGreen"), QStringLiteral("clBlue")}};
    return info;
}

// Nested settings object, written as a child element of its owner through ObjectProperty; both of
// its properties carry the default persist mark.
class TSubSettings : public TPersistent {
public:
    QString Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    int Level() const { return FLevel; }
    void SetLevel(int v) { FLevel = v; }

    // Builds the class description on first call and keeps a reference to it in a function-local
    // static. No parent description is passed, unlike the list classes below, which pass their
    // base's.
    static const TPersistClass& StaticClass() {
        static const TPersistClass& cls =
            TClassBuilder<TSubSettings>(QStringLiteral("TSubSettings"), nullptr)
                .Property(QStringLiteral("Name"), &TSubSettings::Name, &TSubSettings::SetName,
                          PersistMember{})
                .Property(QStringLiteral("Level"), &TSubSettings::Level, &TSubSettings::SetLevel,
                          PersistMember{})
                .Register();
        return cls;
    }
    // Returns the static description, so the engine reaches the members from an instance through
    // this virtual call.
    const TPersistClass& ClassType() const override { return StaticClass(); }

private:
    QString FName = QStringLiteral("sub");
    int FLevel = 1;
};

// Settings object covering every member kind the engine handles: int, quint16, text, bool,
// enumeration, double, date-time in three text forms, an unmarked property, a load-only property,
// a read-only property, a nested object and a public field.
class TSettings : public TPersistent {
public:
    int Count() const { return FCount; }
    void SetCount(int v) { FCount = v; }
    quint16 Port() const { return FPort; }
    void SetPort(quint16 v) { FPort = v; }
    QString Title() const { return FTitle; }
    void SetTitle(const QString& v) { FTitle = v; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    TColour Colour() const { return FColour; }
    void SetColour(TColour v) { FColour = v; }
    double Ratio() const { return FRatio; }
    void SetRatio(double v) { FRatio = v; }
    TDateTime Stamp() const { return FStamp; }
    void SetStamp(TDateTime v) { FStamp = v; }
    TDateTime Day() const { return FDay; }
    void SetDay(TDateTime v) { FDay = v; }
    TDateTime Clock() const { return FClock; }
    void SetClock(TDateTime v) { FClock = v; }
    QString Unmarked() const { return FUnmarked; }
    void SetUnmarked(const QString& v) { FUnmarked = v; }
    QString LoadOnly() const { return FLoadOnly; }
    void SetLoadOnly(const QString& v) { FLoadOnly = v; }
    // Derived from Title on each call with no setter; it is registered read-only, and
    // roundTripEveryKind checks it never reaches the saved document.
    QString Computed() const { return FTitle + QStringLiteral("!"); }
    TSubSettings* Sub() { return &FSub; }

    // Public so that Field can take a member pointer to it. documentShape shows fields are written
    // before all properties, and conversionErrors relies on that order.
    int FField = 0;

    static const TPersistClass& StaticClass() {
        using S = TSettings;
        // Default mark shared by most members below; the Unmarked property passes none and so is
        // neither saved nor loaded, while LoadOnly's {false, true} keeps it out of the saved
        // document.
        const PersistMember persist;
        // PersistVersion adds version="2.0" to the root element. ftDate and ftTime choose the
        // date-only and time-only text forms for Day and Clock; Stamp, given neither, uses the
        // full date-time form.
        static const TPersistClass& cls =
            TClassBuilder<S>(QStringLiteral("TSettings"), nullptr)
                .Mark(PersistVersion{QStringLiteral("2.0")})
                .Property(QStringLiteral("Count"), &S::Count, &S::SetCount, persist)
                .Property(QStringLiteral("Port"), &S::Port, &S::SetPort, persist)
                .Property(QStringLiteral("Title"), &S::Title, &S::SetTitle, persist)
                .Property(QStringLiteral("Enabled"), &S::Enabled, &S::SetEnabled, persist)
                .Property(QStringLiteral("Colour"), &S::Colour, &S::SetColour, persist)
                .Property(QStringLiteral("Ratio"), &S::Ratio, &S::SetRatio, persist)
                .Property(QStringLiteral("Stamp"), &S::Stamp, &S::SetStamp, persist)
                .Property(QStringLiteral("Day"), &S::Day, &S::SetDay, persist, TFloatType::ftDate)
                .Property(QStringLiteral("Clock"), &S::Clock, &S::SetClock, persist,
                          TFloatType::ftTime)
                .Property(QStringLiteral("Unmarked"), &S::Unmarked, &S::SetUnmarked)
                .Property(QStringLiteral("LoadOnly"), &S::LoadOnly, &S::SetLoadOnly,
                          PersistMember{false, true})
                .ReadOnlyProperty(QStringLiteral("Computed"), &S::Computed, persist)
                .ObjectProperty<TSubSettings>(QStringLiteral("Sub"), &S::Sub, persist)
                .Field(QStringLiteral("Field"), &S::FField, persist)
                .Register();
        return cls;
    }
    const TPersistClass& ClassType() const override { return StaticClass(); }

private:
    // Tests rely on these defaults to tell untouched members apart: readingRules expects 7,
    // "default" and true after loading documents that lack those members, and conversionErrors
    // expects clGreen and 22 to survive a failed load.
    int FCount = 7;
    quint16 FPort = 22;
    QString FTitle = QStringLiteral("default");
    bool FEnabled = true;
    TColour FColour = clGreen;
    double FRatio = 0;
    // Default-constructed, so its value is 0, which documentShape expects to be written as the
    // empty element <Stamp/>.
    TDateTime FStamp;
    TDateTime FDay;
    TDateTime FClock;
    // "keep" shows the Unmarked property was not overwritten by a load.
    QString FUnmarked = QStringLiteral("keep");
    QString FLoadOnly;
    TSubSettings FSub;
};

// ---- nested lists: a store of boxes of things (the shape of a package catalogue)

class TThing : public TItem {
public:
    int Weight() const { return FWeight; }
    // Returns early on an unchanged value, so Changed fires only on a real change;
    // changesReachTheRepositoryThroughNestedLists counts one commit for two identical calls.
    void SetWeight(int v) {
        if (v == FWeight)
            return;
        FWeight = v;
        Changed();
    }
    // Takes TItem's description as parent, so Id is inherited; this class adds Weight and a
    // version mark that appears as version="1.0" on each TThing element.
    static const TPersistClass& StaticClass() {
        static const TPersistClass& cls =
            TClassBuilder<TThing>(QStringLiteral("TThing"), &TItem::StaticClass())
                .Mark(PersistVersion{QStringLiteral("1.0")})
                .Property(QStringLiteral("Id"), &TThing::Id, &TThing::SetId, PersistMember{})
                .Property(QStringLiteral("Weight"), &TThing::Weight, &TThing::SetWeight,
                          PersistMember{})
                .Register();
        return cls;
    }
    const TPersistClass& ClassType() const override { return StaticClass(); }

protected:
    // The constructor is protected and TItem is a friend, so instances are made only through
    // TItem::Create.
    friend class TItem;
    TThing() = default;

private:
    int FWeight = 0;
};

// List of TThing items. PersistEnumerator together with List writes the items inside a
// TThingEnumerator element, and GetItemClass names the class the list creates when loading.
class TBox : public TItemList {
public:
    const TItemClass& GetItemClass() const override { return ClassOf<TThing>(); }
    static const TPersistClass& StaticClass() {
        static const TPersistClass& cls =
            TClassBuilder<TBox>(QStringLiteral("TBox"), &TItemList::StaticClass())
                .Mark(PersistEnumerator{})
                .Mark(PersistVersion{QStringLiteral("1.0")})
                .Property(QStringLiteral("Id"), &TBox::Id, &TBox::SetId, PersistMember{})
                .List(QStringLiteral("TThingEnumerator"), &TThing::StaticClass,
                      &TBox::GetEnumerator, &TBox::GetFactory)
                .Register();
        return cls;
    }
    const TPersistClass& ClassType() const override { return StaticClass(); }

protected:
    friend class TItem;
    TBox() = default;
};

// Top-level repository holding TBox items under a TBoxEnumerator element; it has no version mark,
// so its root element carries no attribute.
class TStore : public TRepository {
public:
    const TItemClass& GetItemClass() const override { return ClassOf<TBox>(); }
    // Appends the file name to whatever the base returns with no separator; under TTempAppData the
    // file is then found by FilePath("Store.xml").
    QString GetFileName() const override {
        return TRepository::GetFileName() + QStringLiteral("Store.xml");
    }
    static const TPersistClass& StaticClass() {
        static const TPersistClass& cls =
            TClassBuilder<TStore>(QStringLiteral("TStore"), &TRepository::StaticClass())
                .Mark(PersistEnumerator{})
                .List(QStringLiteral("TBoxEnumerator"), &TBox::StaticClass, &TStore::GetEnumerator,
                      &TStore::GetFactory)
                .Register();
        return cls;
    }
    const TPersistClass& ClassType() const override { return StaticClass(); }

protected:
    friend class TItem;
    TStore() = default;
};

namespace {

// Saves into an in-memory buffer and returns the bytes written, so tests can inspect the exact
// document text.
QByteArray SaveToBytes(TPersistent& object) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TObjXmlPersist engine;
    engine.SaveToStream(object, buffer);
    return buffer.data();
}

// The data is set before the buffer is opened read-only, so the engine reads from position 0.
void LoadFromBytes(TPersistent& object, const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    TObjXmlPersist engine;
    engine.LoadFromStream(object, buffer);
}

// Wraps the inner XML in a declaration and a root element. root may carry attributes, but then the
// closing tag repeats them: root "TSettings version=\"9.9\"" gives </TSettings version="9.9">,
// which callers replace with </TSettings>.
QByteArray SettingsDoc(const QByteArray& inner, const QByteArray& root = "TSettings") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + inner + "</" + root +
           ">\n";
}

} // namespace

// Tests of XML persistence: member kinds and document shape, reading rules and errors, text forms
// of values, nested lists, and file saving with its commit hook.
class TestObjXmlPersist : public QObject {
    Q_OBJECT
private slots:
    // Sets each member to a non-default value, including edge values such as -42 and 65535, the
    // largest quint16, then saves and reloads into a fresh object.
    void roundTripEveryKind() {
        TSettings a;
        a.SetCount(-42);
        a.SetPort(65535);
        // Mixes accented letters with <, >, & and double quotes, which must be escaped when
        // written and restored when read.
        a.SetTitle(QStringLiteral("Árvíztűrő <tükörfúrógép> & \"idézet\""));
        a.SetEnabled(false);
        a.SetColour(clBlue);
        a.SetRatio(1.5);
        a.SetStamp(TDateTime::FromDateAndTime(QDate(2012, 3, 7), QTime(14, 5, 9)));
        // 29 February checks a leap day survives the date-only form.
        a.SetDay(TDateTime::EncodeDate(2020, 2, 29));
        a.SetClock(TDateTime::EncodeTime(23, 59, 58));
        a.SetUnmarked(QStringLiteral("changed"));
        // Set but expected empty after reload, because the load-only mark keeps it out of the
        // document.
        a.SetLoadOnly(QStringLiteral("not written"));
        a.Sub()->SetName(QStringLiteral("inner"));
        a.Sub()->SetLevel(9);
        a.FField = 5;
        const QByteArray doc = SaveToBytes(a);

        TSettings b;
        LoadFromBytes(b, doc);
        QCOMPARE(b.Count(), -42);
        QCOMPARE(b.Port(), quint16(65535));
        QCOMPARE(b.Title(), a.Title());
        QCOMPARE(b.Enabled(), false);
        QCOMPARE(b.Colour(), clBlue);
        QCOMPARE(b.Ratio(), 1.5);
        QCOMPARE(b.Stamp(), a.Stamp());
        QCOMPARE(b.Day(), a.Day());
        QCOMPARE(b.Clock(), a.Clock());
        QCOMPARE(b.Sub()->Name(), QStringLiteral("inner"));
        QCOMPARE(b.Sub()->Level(), 9);
        QCOMPARE(b.FField, 5);
        // Members without the mark, or not saved, keep their defaults.
        QCOMPARE(b.Unmarked(), QStringLiteral("keep"));
        QCOMPARE(b.LoadOnly(), QString());
        QVERIFY(!doc.contains("Unmarked"));
        QVERIFY(!doc.contains("LoadOnly"));
        QVERIFY(!doc.contains("Computed")); // read-only properties are not persisted
    }

    // Checks the exact bytes of a default object's document: declaration, root element with
    // version, member order and the text forms of bool, enumeration and zero date-time.
    void documentShape() {
        TSettings a;
        const QByteArray doc = SaveToBytes(a);
        QVERIFY(doc.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TSettings "
                               "version=\"2.0\">\n"));
        // Fields come before properties; members in declaration order.
        const qsizetype field = doc.indexOf("<Field>");
        // indexOf returns -1 when a tag is missing, so field > 0 also proves <Field> exists, and
        // the chained comparisons check the order.
        const qsizetype count = doc.indexOf("<Count>");
        const qsizetype sub = doc.indexOf("<Sub>");
        QVERIFY(field > 0 && field < count && count < sub);
        QVERIFY(doc.contains("<Stamp/>")); // a date-time of 0 is an empty element
        QVERIFY(doc.contains("<Enabled>True</Enabled>"));
        QVERIFY(doc.contains("<Colour>clGreen</Colour>"));
        // The declaration and the root element carry "version", nothing else.
        QCOMPARE(doc.count("version="), 2);
    }

    // Each row gives a document and the Count, Title and Enabled expected after loading; 7,
    // "default" and true are TSettings' own defaults, so they show a member was left alone.
    void readingRules_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("missing members keep defaults")
            << SettingsDoc("<Count>3</Count>") << 3 << "default" << true;
        // Unknown elements are skipped and extra attributes on a known element are ignored, while
        // that element's text is still read.
        QTest::newRow("unknown elements and attributes ignored")
            << SettingsDoc("<Nothing a=\"1\">x</Nothing><Count b=\"2\">4</Count>") << 4 << "default"
            << true;
        QTest::newRow("order does not matter")
            << SettingsDoc("<Title>t</Title><Enabled>False</Enabled><Count>5</Count>") << 5 << "t"
            << false;
        QTest::newRow("boolean in lower case")
            << SettingsDoc("<Enabled>false</Enabled>") << 7 << "default" << false;
        // The root's version attribute does not affect reading; the replace repairs the closing
        // tag SettingsDoc builds from the attribute-laden root.
        QTest::newRow("any version reads the same")
            << SettingsDoc("<Count>6</Count>", "TSettings version=\"9.9\"")
                   .replace("</TSettings version=\"9.9\">", "</TSettings>")
            << 6 << "default" << true;
        // A root with another name makes the load read nothing, without an exception.
        QTest::newRow("foreign root reads nothing")
            << QByteArray("<?xml version=\"1.0\"?><TOther><Count>1</Count></TOther>") << 7
            << "default" << true;
        // A UTF-8 byte-order mark before the declaration is accepted.
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBF") + SettingsDoc("<Title>bom</Title>") << 7 << "bom" << true;
        // Text members keep leading, trailing and inner blanks as written.
        QTest::newRow("text as is, blanks kept")
            << SettingsDoc("<Title>  two  words </Title>") << 7 << "  two  words " << true;
        QTest::newRow("empty text element") << SettingsDoc("<Title></Title>") << 7 << "" << true;
        // Numbers, unlike text, accept blanks and line breaks around them.
        QTest::newRow("numbers with layout around them")
            << SettingsDoc("<Count>\n   12\n</Count>") << 12 << "default" << true;
    }
    void readingRules() {
        QFETCH(QByteArray, document);
        QFETCH(int, count);
        QFETCH(QString, title);
        QFETCH(bool, enabled);
        TSettings s;
        LoadFromBytes(s, document);
        QCOMPARE(s.Count(), count);
        QCOMPARE(s.Title(), title);
        QCOMPARE(s.Enabled(), enabled);
    }

    // Each row is a bad member appended after <Field>3</Field>; every one must raise
    // EConvertError.
    void conversionErrors_data() {
        QTest::addColumn<QByteArray>("inner");
        QTest::newRow("empty integer") << QByteArray("<Count/>");
        QTest::newRow("non-numeric integer") << QByteArray("<Count>12a</Count>");
        // One more than the largest 32-bit signed int.
        QTest::newRow("integer past 32 bits") << QByteArray("<Count>2147483648</Count>");
        // One past the quint16 maximum of 65535.
        QTest::newRow("port out of range") << QByteArray("<Port>65536</Port>");
        QTest::newRow("negative port") << QByteArray("<Port>-1</Port>");
        QTest::newRow("enumeration name unknown") << QByteArray("<Colour>clPurple</Colour>");
        // 2 would be clBlue by position, but only names are accepted.
        QTest::newRow("enumeration by number") << QByteArray("<Colour>2</Colour>");
        QTest::newRow("boolean unknown") << QByteArray("<Enabled>yes</Enabled>");
        QTest::newRow("bad date-time") << QByteArray("<Stamp>13/45/2012</Stamp>");
        QTest::newRow("bad time") << QByteArray("<Clock>25:00:00</Clock>");
        // The saved form uses a point as decimal separator, so a comma is rejected here even
        // though display forms may use one.
        QTest::newRow("bad float") << QByteArray("<Ratio>1,5</Ratio>");
    }
    // Field, read first, already holds 3 when the bad member throws; Colour and Port keep their
    // defaults, so a failed conversion does not assign.
    void conversionErrors() {
        QFETCH(QByteArray, inner);
        TSettings s;
        // Members read before the bad one (fields come first) keep their new values.
        QVERIFY_THROWS_EXCEPTION(EConvertError,
                                 LoadFromBytes(s, SettingsDoc("<Field>3</Field>" + inner)));
        QCOMPARE(s.FField, 3);
        QCOMPARE(s.Colour(), clGreen);
        QCOMPARE(s.Port(), quint16(22));
    }

    // Each row must raise EXmlParseError before any member changes.
    void malformedDocument_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not XML") << QByteArray("this is not xml");
        // The declaration and newline take 39 bytes and <TSettings> 11 more, so 60 bytes end
        // inside the closing tag as "<Count>3</".
        QTest::newRow("truncated") << SettingsDoc("<Count>3</Count>").left(60);
    }
    void malformedDocument() {
        QFETCH(QByteArray, document);
        TSettings s;
        QVERIFY_THROWS_EXCEPTION(EXmlParseError, LoadFromBytes(s, document));
        // 7 is the default, so even the well-formed <Count> before the break was not applied.
        QCOMPARE(s.Count(), 7);
    }

    // A title of only blanks must not collapse to empty text on save and reload.
    void blankTextSurvives() {
        TSettings a;
        a.SetTitle(QStringLiteral("   "));
        TSettings b;
        LoadFromBytes(b, SaveToBytes(a));
        QCOMPARE(b.Title(), QStringLiteral("   "));
    }

    // BEL is a control character XML 1.0 text cannot hold, so saving throws rather than writing a
    // document that cannot be parsed.
    void textThatXmlCannotCarryIsRejected() {
        TSettings a;
        a.SetTitle(QStringLiteral("bell\x07"));
        QVERIFY_THROWS_EXCEPTION(EConvertError, SaveToBytes(a));
    }

    // The document read carries version 9.9, yet after LoadFromStream returns the engine holds no
    // document and reports no stream version.
    void streamVersion() {
        TSettings s;
        QBuffer buffer;
        buffer.setData(SettingsDoc("<Count>1</Count>", "TSettings version=\"9.9\"")
                           .replace("</TSettings version=\"9.9\">", "</TSettings>"));
        buffer.open(QIODevice::ReadOnly);
        TObjXmlPersist engine;
        engine.LoadFromStream(s, buffer);
        // The document is gone after the call: nothing is cached.
        QCOMPARE(engine.XmlDoc(), nullptr);
        QCOMPARE(engine.ReadStreamVersion(TSettings::StaticClass()), QString());
    }

    // ---- text forms

    void dateTimeText_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Builds the double value of a moment on 7 March 2012; the rows expect month/day/year, an
        // unpadded 12-hour clock with AM/PM, and the time left out at midnight.
        const auto at = [](int h, int n, int s, int ms = 0) {
            return TDateTime::FromDateAndTime(QDate(2012, 3, 7), QTime(h, n, s, ms)).Value();
        };
        QTest::newRow("midnight has no time") << at(0, 0, 0) << "3/7/2012";
        QTest::newRow("afternoon") << at(14, 5, 9) << "3/7/2012 2:05:09 PM";
        QTest::newRow("half past midnight") << at(0, 30, 0) << "3/7/2012 12:30:00 AM";
        QTest::newRow("noon") << at(12, 0, 0) << "3/7/2012 12:00:00 PM";
        QTest::newRow("milliseconds are dropped") << at(14, 5, 9, 600) << "3/7/2012 2:05:09 PM";
        QTest::newRow("zero is empty") << 0.0 << "";
        // Values of zero or below are written as empty text.
        QTest::newRow("negative is empty") << -3.25 << "";
        // 0.75 of a day past the epoch 12/30/1899 is 18:00, which prints as 6:00:00 PM.
        QTest::newRow("epoch day afternoon") << 0.75 << "12/30/1899 6:00:00 PM";
    }
    // Also reads the text back: values of zero or below return as 0, others match the original
    // once its milliseconds are removed, since the text carries whole seconds only.
    void dateTimeText() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(ValueText::DateTimeToText(TDateTime(value)), text);
        // Read back to the second.
        const TDateTime back = ValueText::TextToDateTime(text);
        if (value <= 0)
            QCOMPARE(back.Value(), 0.0);
        else
            QCOMPARE(back.ToDateTime(),
                     TDateTime(value).ToDateTime().addMSecs(-TDateTime(value).Time().msec()));
    }

    // The parser accepts more than the writer produces: lower-case pm, a 24-hour clock without
    // seconds, 12 AM as hour 0, leading zeros and surrounding blanks.
    void dateTimeParsing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("lower-case pm")
            << "3/7/2012 2:05:09 pm" << QDateTime(QDate(2012, 3, 7), QTime(14, 5, 9));
        QTest::newRow("24-hour clock")
            << "3/7/2012 14:05" << QDateTime(QDate(2012, 3, 7), QTime(14, 5, 0));
        QTest::newRow("12 AM") << "3/7/2012 12:00:01 AM"
                               << QDateTime(QDate(2012, 3, 7), QTime(0, 0, 1));
        QTest::newRow("surrounding blanks")
            << "  03/07/2012  " << QDateTime(QDate(2012, 3, 7), QTime(0, 0));
    }
    void dateTimeParsing() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        QCOMPARE(ValueText::TextToDateTime(text).ToDateTime(), expected);
    }

    // Out-of-range parts, 13 PM, words and the ISO order all raise EConvertError.
    void badDateTimeTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("month 13") << "13/1/2012";
        QTest::newRow("February 30") << "2/30/2012";
        QTest::newRow("13 PM") << "3/7/2012 13:00:00 PM";
        QTest::newRow("words") << "yesterday";
        QTest::newRow("ISO") << "2012-03-07";
    }
    void badDateTimeTexts() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(EConvertError, ValueText::TextToDateTime(text));
    }

    // Date-only and time-only forms round-trip exactly; a zero time gives empty text, and empty
    // text reads back as zero.
    void dateAndTimeOnly() {
        const TDateTime day = TDateTime::EncodeDate(2020, 2, 29);
        QCOMPARE(ValueText::DateToText(day), QStringLiteral("2/29/2020"));
        QCOMPARE(ValueText::TextToDate(QStringLiteral("2/29/2020")), day);
        const TDateTime clock = TDateTime::EncodeTime(14, 5, 9);
        QCOMPARE(ValueText::TimeToText(clock), QStringLiteral("2:05:09 PM"));
        QCOMPARE(ValueText::TextToTime(QStringLiteral("2:05:09 PM")), clock);
        QCOMPARE(ValueText::TimeToText(TDateTime()), QString());
        QCOMPARE(ValueText::TextToTime(QString()), TDateTime());
    }

    // 1.0/3 is written with 15 significant digits, while 0.1 and 1.5 come out in their short form;
    // empty text reads as 0.
    void floatText() {
        QCOMPARE(ValueText::FloatToText(1.5), QStringLiteral("1.5"));
        QCOMPARE(ValueText::FloatToText(0.1), QStringLiteral("0.1"));
        QCOMPARE(ValueText::FloatToText(1.0 / 3), QStringLiteral("0.333333333333333"));
        QCOMPARE(ValueText::TextToFloat(QStringLiteral("2.25")), 2.25);
        QCOMPARE(ValueText::TextToFloat(QString()), 0.0);
    }

    // Day 0 is 30 December 1899, so 1 January 1900 is 2 and noon on it is 2.5.
    void dateTimeValueType() {
        QCOMPARE(TDateTime::EncodeDate(1899, 12, 30).Value(), 0.0);
        QCOMPARE(TDateTime::EncodeDate(1900, 1, 1).Value(), 2.0);
        QCOMPARE(TDateTime::FromDateAndTime(QDate(1900, 1, 1), QTime(12, 0)).Value(), 2.5);
        // Before the epoch the fraction still counts forward from midnight.
        const TDateTime before(-1.25);
        // The whole part -1 gives 29 December and the fraction .25 is counted forward from that
        // midnight, giving 06:00 rather than 18:00 on the 28th.
        QCOMPARE(before.Date(), QDate(1899, 12, 29));
        QCOMPARE(before.Time(), QTime(6, 0));
        QCOMPARE(TDateTime::FromDateAndTime(QDate(1899, 12, 29), QTime(6, 0)), before);
        // A fraction that rounds to a whole day moves to the next day.
        const TDateTime almost(2.0 - 1e-10);
        // 1e-10 of a day is far below a millisecond, so the time rounds to 24:00 and carries into
        // the next day.
        QCOMPARE(almost.Date(), QDate(1900, 1, 1));
        QCOMPARE(almost.Time(), QTime(0, 0));
        const QDateTime now = QDateTime::currentDateTime();
        // Converting the current moment there and back must lose at most one millisecond.
        QVERIFY(qAbs(TDateTime::FromDateTime(now).ToDateTime().msecsTo(now)) <= 1);
    }

    // Display forms follow the default locale: under Hungarian the date is the locale's short
    // format, the clock runs 24 hours and the decimal separator is a comma, while enumeration
    // names stay unchanged.
    void displayForms() {
        // The user's own regional settings, here Hungarian.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::Hungarian, QLocale::Hungary));
        const TPersistClass& cls = TSettings::StaticClass();
        const TPersistMember& stamp = *cls.FindMember(QStringLiteral("Stamp"));
        const TPersistMember& clock = *cls.FindMember(QStringLiteral("Clock"));
        const TPersistMember& ratio = *cls.FindMember(QStringLiteral("Ratio"));
        const TPersistMember& count = *cls.FindMember(QStringLiteral("Count"));
        const TPersistMember& colour = *cls.FindMember(QStringLiteral("Colour"));
        // The expected date text comes from the locale itself, so the test does not depend on that
        // format's exact pattern.
        const QString day = QLocale().toString(QDate(2012, 3, 7), QLocale::ShortFormat);
        TSettings s;
        QCOMPARE(StringValue::GetValue(stamp, s), QString()); // zero shows empty
        s.SetStamp(TDateTime::FromDateAndTime(QDate(2012, 3, 7), QTime(14, 5, 9)));
        const QString shown = StringValue::GetValue(stamp, s);
        QCOMPARE(shown, day + QStringLiteral(" 14:05:09"));
        StringValue::SetValue(stamp, s, QString());
        QCOMPARE(s.Stamp(), TDateTime());
        StringValue::SetValue(stamp, s, shown);
        QCOMPARE(s.Stamp().ToDateTime(), QDateTime(QDate(2012, 3, 7), QTime(14, 5, 9)));
        // Date text alone sets midnight, which displays as the date only.
        StringValue::SetValue(stamp, s, day);
        QCOMPARE(StringValue::GetValue(stamp, s), day); // midnight shows the date only
        // The month/day/year form used in saved documents is not accepted for display input under
        // this locale.
        QVERIFY_THROWS_EXCEPTION(EConvertError,
                                 StringValue::SetValue(stamp, s, QStringLiteral("3/7/2012")));
        s.SetClock(TDateTime::EncodeTime(9, 5, 0));
        QCOMPARE(StringValue::GetValue(clock, s), QStringLiteral("9:05:00"));
        StringValue::SetValue(clock, s, QStringLiteral("23:00:01"));
        QCOMPARE(s.Clock(), TDateTime::EncodeTime(23, 0, 1));
        s.SetRatio(1.5);
        QCOMPARE(StringValue::GetValue(ratio, s), QStringLiteral("1,5"));
        StringValue::SetValue(ratio, s, QStringLiteral("2,25"));
        QCOMPARE(s.Ratio(), 2.25);
        // 12 is set from display text; empty text, unlike for a float, is rejected for an integer.
        StringValue::SetValue(count, s, QStringLiteral("12"));
        QCOMPARE(s.Count(), 12);
        QVERIFY_THROWS_EXCEPTION(EConvertError, StringValue::SetValue(count, s, QString()));
        QCOMPARE(StringValue::GetValue(colour, s), QStringLiteral("clGreen"));
        QLocale::setDefault(saved);
    }

    // ---- lists

    void nestedListsRoundTrip() {
        // Runs in a temporary application data folder; IsValid checks that folder was made.
        TTempAppData data;
        QVERIFY(data.IsValid());
        auto store = data.Repository<TStore>();
        // Auto-save is off, so only the explicit Save below writes the file.
        store->SetAutoSave(false);
        for (int b = 1; b <= 2; ++b) {
            TBox* box = TItem::Create<TBox>(store.get());
            box->SetId(QStringLiteral("box%1").arg(b));
            for (int t = 1; t <= 3; ++t) {
                TThing* thing = TItem::Create<TThing>(box);
                thing->SetId(QStringLiteral("thing%1").arg(t));
                // Weight is box*10 + thing number, so thing3 in box2 weighs 23, checked after the
                // reload.
                thing->SetWeight(b * 10 + t);
            }
        }
        store->Save();
        const QByteArray doc = ReadWholeFile(data.FilePath(QStringLiteral("Store.xml")));
        // Each nesting level indents two spaces; boxes and things carry version="1.0", while the
        // store has no version mark and so no attribute.
        QVERIFY(doc.contains("<TStore>\n  <TBoxEnumerator>\n    <TBox version=\"1.0\">\n"));
        QVERIFY(doc.contains("<TThingEnumerator>\n        <TThing version=\"1.0\">"));

        auto loaded = data.Repository<TStore>();
        loaded->Load();
        QCOMPARE(loaded->Count(), 2);
        auto* box2 = dynamic_cast<TBox*>(loaded->Find(QStringLiteral("box2")));
        QVERIFY(box2 != nullptr);
        QCOMPARE(box2->Count(), 3);
        QCOMPARE(static_cast<TThing*>(box2->Find(QStringLiteral("thing3")))->Weight(), 23);
        // Saving what was loaded gives the same document.
        loaded->Save();
        QCOMPARE(ReadWholeFile(data.FilePath(QStringLiteral("Store.xml"))), doc);
    }

    // Auto-save is left on here: the change in a thing two lists down must reach the store and be
    // committed to the file.
    void changesReachTheRepositoryThroughNestedLists() {
        TTempAppData data;
        auto store = data.Repository<TStore>();
        TBox* box = TItem::Create<TBox>(store.get());
        TThing* thing = TItem::Create<TThing>(box);
        int saves = 0;
        store->OnBeforeCommit = [&saves](const QString&) { ++saves; };
        thing->SetWeight(5);
        // Same value again, so SetWeight returns before Changed and no second commit happens.
        thing->SetWeight(5);
        QCOMPARE(saves, 1);
        QVERIFY(ReadWholeFile(data.FilePath(QStringLiteral("Store.xml")))
                    .contains("<Weight>5</Weight>"));
    }

    // Reading a list stops at the first node that is not an element named exactly like the item
    // class; layout between items is skipped.
    void listReadingRules_data() {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QStringList>("ids");
        const QByteArray a = "<TBox><Id>a</Id></TBox>";
        const QByteArray b = "<TBox><Id>b</Id></TBox>";
        QTest::newRow("two items") << a + b << QStringList{"a", "b"};
        QTest::newRow("layout between items") << "\n  " + a + "\n\n  " + b + "\n"
                                              << QStringList{"a", "b"};
        QTest::newRow("a comment ends the list") << a + "<!-- stop -->" + b << QStringList{"a"};
        QTest::newRow("a foreign element ends the list")
            << a + "<TThing><Id>x</Id></TThing>" + b << QStringList{"a"};
        QTest::newRow("an element named in other letter case ends the list")
            << a + "<tbox><Id>x</Id></tbox>" + b << QStringList{"a"};
        QTest::newRow("text ends the list") << a + "words" + b << QStringList{"a"};
        QTest::newRow("no items") << QByteArray() << QStringList{};
    }
    void listReadingRules() {
        QFETCH(QByteArray, items);
        QFETCH(QStringList, ids);
        // The store is made without an owner, and the result is used as an owning pointer.
        auto store = TItem::Create<TStore>();
        store->SetAutoSave(false);
        LoadFromBytes(*store, "<TStore><TBoxEnumerator>" + items + "</TBoxEnumerator></TStore>");
        QStringList got;
        for (TItem* item : *store)
            got << item->Id();
        QCOMPARE(got, ids);
    }

    // Items are read in order: good is kept, bad fails converting "heavy" and is not left in the
    // list, and late is never read because the exception ends the load.
    void itemThatFailsLeavesTheList() {
        auto store = TItem::Create<TStore>();
        store->SetAutoSave(false);
        TBox* box = TItem::Create<TBox>(store.get());
        box->SetId(QStringLiteral("box"));
        const QByteArray doc = "<TBox><TThingEnumerator>"
                               "<TThing><Id>good</Id><Weight>1</Weight></TThing>"
                               "<TThing><Id>bad</Id><Weight>heavy</Weight></TThing>"
                               "<TThing><Id>late</Id><Weight>3</Weight></TThing>"
                               "</TThingEnumerator></TBox>";
        QVERIFY_THROWS_EXCEPTION(EConvertError, LoadFromBytes(*box, doc));
        QCOMPARE(box->Count(), 1);
        TItem* found = nullptr;
        QVERIFY(box->Find(QStringLiteral("good"), found));
        QVERIFY(!box->Find(QStringLiteral("bad"), found));
    }

    // ---- files

    void saveCreatesFolders() {
        // Folders a/b/c do not exist yet, so Save has to create them before writing.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a/b/c/Settings.xml"));
        TSettings a;
        a.SetCount(11);
        TObjPersist::Save(a, file);
        TSettings b;
        TObjPersist::Load(b, file);
        QCOMPARE(b.Count(), 11);
    }

    // Loading a file that does not exist neither throws nor changes members.
    void loadOfMissingFileChangesNothing() {
        QTemporaryDir dir;
        TSettings s;
        s.SetCount(99);
        TObjPersist::Load(s, dir.filePath(QStringLiteral("none.xml")));
        QCOMPARE(s.Count(), 99);
    }

    void folderThatCannotBeMade() {
        QTemporaryDir dir;
        // A file named blocker sits where a folder is needed, so blocker/x cannot be created and
        // Save throws EOSError.
        WriteWholeFile(dir.filePath(QStringLiteral("blocker")), "file");
        TSettings s;
        QVERIFY_THROWS_EXCEPTION(
            EOSError, TObjPersist::Save(s, dir.filePath(QStringLiteral("blocker/x/Settings.xml"))));
    }

    // A save that fails while converting must leave the old file byte for byte and no leftover
    // temporary file; Hidden is included so dot-files would be found too.
    void failedSaveKeepsOldFile() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Settings.xml"));
        TSettings a;
        a.SetTitle(QStringLiteral("old"));
        TObjPersist::Save(a, file);
        const QByteArray before = ReadWholeFile(file);
        a.SetTitle(QStringLiteral("bad\x01"));
        QVERIFY_THROWS_EXCEPTION(EConvertError, TObjPersist::Save(a, file));
        QCOMPARE(ReadWholeFile(file), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Settings.xml")});
    }

    // Runs this same executable as a helper that writes the new document and then hangs before the
    // rename, then kills it to stand in for a crash at that point.
    void crashBetweenWriteAndRename() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Settings.xml"));
        TSettings a;
        a.SetTitle(QStringLiteral("old"));
        TObjPersist::Save(a, file);
        const QByteArray before = ReadWholeFile(file);

        QProcess helper;
        helper.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--save-and-hang"), file});
        QVERIFY(helper.waitForStarted());
        // Waits up to 20 seconds for the helper's "written" line, printed from inside its commit
        // hook.
        QVERIFY(helper.waitForReadyRead(20000));
        QCOMPARE(helper.readLine().trimmed(), QByteArray("written"));
        // The new document is complete on disk but not yet in place.
        QCOMPARE(ReadWholeFile(file), before);
        helper.kill();
        QVERIFY(helper.waitForFinished(10000));
        // kill ends the helper abnormally, so Qt reports a crash exit.
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);

        // After the crash the file is still the old one and loads normally.
        QCOMPARE(ReadWholeFile(file), before);
        TSettings b;
        TObjPersist::Load(b, file);
        QCOMPARE(b.Title(), QStringLiteral("old"));
    }

    // The hook is called once for each save, here two saves of the same file.
    void commitHookSeesEverySave() {
        QTemporaryDir dir;
        int saves = 0;
        const auto count = [&saves](const QString&) { ++saves; };
        TSettings a;
        TObjPersist::Save(a, dir.filePath(QStringLiteral("s.xml")), count);
        TObjPersist::Save(a, dir.filePath(QStringLiteral("s.xml")), count);
        QCOMPARE(saves, 2);
    }
};

// The crash helper: saves a document and stops for good between writing the
// temporary file and renaming it, until the test kills it.
static int SaveAndHang(int argc, char** argv) {
    // The hook runs once the temporary file has been written; fflush pushes "written" through the
    // pipe at once so the parent's waitForReadyRead sees it, and the 60-second sleep keeps the
    // process inside the hook until it is killed.
    QCoreApplication app(argc, argv);
    TSettings s;
    s.SetTitle(QStringLiteral("new"));
    TObjPersist::Save(s, QString::fromLocal8Bit(argv[2]), [](const QString&) {
        std::fputs("written\n", stdout);
        std::fflush(stdout);
        QThread::sleep(60);
    });
    return 0;
}

// A hand-written main instead of the usual test macro, so the helper mode can be chosen before the
// tests run; argv[2] is the file path the test passes.
int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--save-and-hang") == 0)
        return SaveAndHang(argc, argv);
    QCoreApplication app(argc, argv);
    TestObjXmlPersist test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ObjXmlPersist.moc"
