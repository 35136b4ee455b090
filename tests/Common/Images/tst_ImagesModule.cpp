// ctest-label: gui
#include "Common/Images/Ui/DeferredIcon.h"
#include "Common/Images/Ui/ImagesModule.h"
#include "Common/Util/Finally.h"
#include "Common/Util/Ui/FormEx.h"
#include "Common/Util/Ui/LabeledComboBox.h"

#include <QLabel>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

namespace {

// Pictures drawn through Qt's scaling and blending differ in the last bits
// between processors (vector units of different widths); alike is within a
// few steps per channel, transparency included.
bool LooksAlike(const QImage& a, const QImage& b) {
    // A null first picture, or two pictures of different sizes, never count as alike. A null
    // second picture has size 0x0, so it fails the size check whenever the first one is not null.
    if (a.isNull() || a.size() != b.size())
        return false;
    // Both pictures are brought to one premultiplied 32-bit format, so each scanline can be read
    // as an array of QRgb and compared channel by channel whatever format each picture had.
    // Premultiplying also zeroes the colour of fully transparent pixels, so two transparent pixels
    // match even if they stored different colours.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Channels differing by at most 3 count as equal. For example, 200 and 203 match, but 200 and
    // 204 fail the whole comparison.
    const auto near = [](int u, int v) { return std::abs(u - v) <= 3; };
    for (int row = 0; row < x.height(); ++row) {
        // The cast holds because the converted format stores exactly one 32-bit QRgb per pixel.
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (!near(qRed(p[col]), qRed(q[col])) || !near(qGreen(p[col]), qGreen(q[col])) ||
                !near(qBlue(p[col]), qBlue(q[col])) || !near(qAlpha(p[col]), qAlpha(q[col])))
                return false;
    }
    return true;
}

// Counts every RefreshUI call and then forwards to the base, so whatever the base does in a
// refresh still happens. formRefreshAndButtons reads the count to see how often the refresh
// reached each frame.
class TCountingFrame : public TFrameEx {
public:
    using TFrameEx::TFrameEx;
    int refreshed = 0;
    void RefreshUI() override {
        ++refreshed;
        TFrameEx::RefreshUI();
    }
};

// All children and the button's ImageList/ImageIndex properties are in place before Loaded() runs.
// formRefreshAndButtons expects that, once this constructor returns, the button's list reads
// "BigButtonImages" and each frame has been refreshed exactly once.
class TSampleForm : public TFormEx {
public:
    TSampleForm() {
        button = new QPushButton("OK", this);
        button->setProperty("ImageList", "BigNormal");
        button->setProperty("ImageIndex", 12);
        frame = new TCountingFrame(this);
        nested = new TCountingFrame(frame);
        Loaded();
    }
    QPushButton* button;
    TCountingFrame* frame;
    TCountingFrame* nested;
};

// Q_OBJECT gives this form a class name of its own in Qt's meta-object system, apart from TFormEx.
// uniqueInstance expects that name in the error raised for a second instance.
class TUniqueForm : public TFormEx {
    Q_OBJECT
};

} // namespace

// QTEST_MAIN at the end builds a full QApplication, which the style and icon-theme checks below
// need.
class TestImagesModule : public QObject {
    Q_OBJECT
private slots:
    // One module is shared by the test functions that only read from it; it is made before the
    // first function and destroyed after the last. Functions that need the state a first request
    // sees make a module of their own.
    void initTestCase() { ImagesModule = std::make_unique<TImagesModule>(); }
    void cleanupTestCase() { ImagesModule.reset(); }

    void lists() {
        const TImagesModule& m = *ImagesModule;
        // Each button list holds three forms (normal, hot, disabled) of every picture, so its
        // count is exactly three times that of its normal list.
        QCOMPARE(m.ButtonImages.Count(), 3 * m.SmallNormal.Count());
        QCOMPARE(m.BigButtonImages.Count(), 3 * m.BigNormal.Count());
        QVERIFY(m.BigNormal.Count() > 20);
        QPixmap logo;
        m.LoadMainLogoBackground(logo);
        QVERIFY(!logo.isNull());
        QVERIFY(QFile::exists(":/deploy/deployment.json"));
    }

    // The button lists hold the normal, hot and disabled forms of every
    // picture, whichever list is asked first.
    void buttonListForms_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("form");
        QTest::newRow("small normal") << "ButtonImages" << 0;
        QTest::newRow("small hot") << "ButtonImages" << 1;
        QTest::newRow("small disabled") << "ButtonImages" << 2;
        QTest::newRow("big normal") << "BigButtonImages" << 0;
        QTest::newRow("big hot") << "BigButtonImages" << 1;
        QTest::newRow("big disabled") << "BigButtonImages" << 2;
    }
    // Each row builds its own module, so the list named by the row is the first list ever asked of
    // that module.
    void buttonListForms() {
        QFETCH(QString, list);
        QFETCH(int, form);
        TImagesModule fresh;
        TImageList* buttons = fresh.ListByName(list);
        QVERIFY(buttons != nullptr);
        const bool small = list == "ButtonImages";
        const int n = small ? fresh.SmallNormal.Count() : fresh.BigNormal.Count();
        const int size = small ? 16 : 32;
        // Checks the first picture, picture 12 and the last picture. The picture for a form lies
        // at form * n + index; with n = 30, the hot form of picture 12 would sit at 30 + 12 = 42.
        for (const int index : {0, 12, n - 1}) {
            const QImage image = buttons->Image(form * n + index).toImage();
            QCOMPARE(image.size(), QSize(size, size));
            const TImageList& normal = small ? fresh.SmallNormal : fresh.BigNormal;
            const TImageList& disabled = small ? fresh.SmallDisabled : fresh.BigDisabled;
            // The hot form goes through a pixmap like every image of a list.
            const QImage expected =
                form == 0 ? normal.Image(index).toImage()
                : form == 1
                    ? QPixmap::fromImage(TImagesModule::Lighten(normal.Image(index).toImage()))
                          .toImage()
                    : disabled.Image(index).toImage();
            // Compared with tolerance because the hot form is computed through scaling and
            // blending, not copied.
            QVERIFY(LooksAlike(image, expected));
        }
        // Indexes just outside the 3n made images, on either side, give a null pixmap instead of
        // failing.
        QVERIFY(buttons->Image(-1).isNull());
        QVERIFY(buttons->Image(3 * n).isNull());
        // An image added after the made ones keeps its place.
        QPixmap red(size, size);
        red.fill(Qt::red);
        // The added image follows the 3n made ones, so it lands at index 3n and the count becomes
        // 3n + 1.
        buttons->Add(red);
        QCOMPARE(buttons->Count(), 3 * n + 1);
        QCOMPARE(buttons->Image(3 * n).toImage(), red.toImage());
    }

    // An action's icon draws its pictures only when it is first used; its
    // copies share them, and it shows the big list's forms.
    void deferredIcons() {
        // Counts calls to the factory, to prove that the picture is drawn lazily and only once.
        int made = 0;
        QPixmap blue(32, 32);
        blue.fill(Qt::blue);
        const QIcon icon = DeferredIcon([&] {
            ++made;
            return QIcon(blue);
        });
        // The copy is what is tested: it shares the picture made once.
        const QIcon copy = icon; // NOLINT(performance-unnecessary-copy-initialization)
        // Neither creating the icon nor copying it has called the factory yet.
        QCOMPARE(made, 0);
        QCOMPARE(copy.pixmap(32, 32).toImage(), blue.toImage());
        // Asking for 64x64 yields 32x32 because the only picture drawn is 32 pixels wide and QIcon
        // does not enlarge it.
        QCOMPARE(icon.actualSize(QSize(64, 64)), QSize(32, 32));
        QVERIFY(!icon.isNull());
        // Four uses across the original and its copy produced one call to the factory, so the
        // copies share the drawn result.
        QCOMPARE(made, 1);

        const int n = ImagesModule->BigNormal.Count();
        // The icon's modes map onto the three forms. Normal comes from BigNormal, Active from the
        // hot block of BigButtonImages at n + 15, and Disabled from BigDisabled.
        const QIcon big = ImagesModule->BigIcon(15);
        QCOMPARE(big.pixmap(32, 32, QIcon::Normal).toImage(),
                 ImagesModule->BigNormal.Image(15).toImage());
        QCOMPARE(big.pixmap(32, 32, QIcon::Active).toImage(),
                 ImagesModule->BigButtonImages.Image(n + 15).toImage());
        QCOMPARE(big.pixmap(32, 32, QIcon::Disabled).toImage(),
                 ImagesModule->BigDisabled.Image(15).toImage());
        // n is one past the last picture, so no icon exists for it.
        QVERIFY(ImagesModule->BigIcon(n).isNull());
        // An icon outliving its module is empty, not a crash.
        QIcon orphan;
        {
            TImagesModule shortLived;
            // The icon outlives the module it came from, which is destroyed at the closing brace.
            orphan = shortLived.BigIcon(3);
        }
        QVERIFY(orphan.pixmap(32, 32).isNull());
    }

    // Every picture is the program's own, in both sizes, and stays so under
    // any desktop icon theme: a theme that has its own pictures under the
    // names the style asks for changes none of the lists.
    void picturesIndependentOfIconTheme() {
        const int n = ImagesModule->BigNormal.Count();
        for (int i = 0; i < n; ++i) {
            // Every picture must offer both the 16 and the 32 pixel size; on failure the message
            // names the index of the picture.
            const QList<QSize> sizes = TImagesModule::OwnPicture(i).availableSizes();
            QVERIFY2(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)),
                     qPrintable(QString::number(i)));
        }
        // Index n is past the last picture and gives a null icon.
        QVERIFY(TImagesModule::OwnPicture(n).isNull());

        QTemporaryDir themes;
        QVERIFY(themes.isValid());
        QDir dir(themes.path());
        // Builds a throwaway icon theme called "probe" with fixed-size 16 and 32 pixel action
        // folders.
        QVERIFY(dir.mkpath(QStringLiteral("probe/16x16/actions")));
        QVERIFY(dir.mkpath(QStringLiteral("probe/32x32/actions")));
        QFile index(dir.filePath(QStringLiteral("probe/index.theme")));
        QVERIFY(index.open(QIODevice::WriteOnly));
        // The index.theme file lists both folders, each with its size and Type=Fixed, so lookups
        // resolve to the exact red files written next.
        index.write("[Icon Theme]\nName=Probe\nDirectories=16x16/actions,32x32/actions\n"
                    "[16x16/actions]\nSize=16\nType=Fixed\n"
                    "[32x32/actions]\nSize=32\nType=Fixed\n");
        index.close();
        for (const int size : {16, 32}) {
            QImage red(size, size, QImage::Format_ARGB32);
            red.fill(Qt::red);
            // Solid red pictures are placed under common freedesktop icon names, so any picture
            // taken from the theme would show up as red.
            for (const char* name : {"dialog-cancel", "dialog-ok-apply", "dialog-ok", "go-next",
                                     "media-playback-start", "computer", "user-desktop",
                                     "network-workgroup", "help-contents", "edit-delete"})
                QVERIFY(red.save(dir.filePath(QStringLiteral("probe/%1x%1/actions/%2.png")
                                                  .arg(size)
                                                  .arg(QLatin1String(name)))));
        }
        // The current search paths and theme name are saved, and TFinally puts them back on every
        // exit, including an early return from a failed QVERIFY. Otherwise later functions would
        // run under the probe theme.
        const QStringList searchPaths = QIcon::themeSearchPaths();
        const QString themeName = QIcon::themeName();
        const TFinally restore([&] {
            QIcon::setThemeSearchPaths(searchPaths);
            QIcon::setThemeName(themeName);
        });
        QIcon::setThemeSearchPaths({themes.path()});
        QIcon::setThemeName(QStringLiteral("probe"));
        // The fixture works: the style itself now draws from the theme.
        const QColor red(Qt::red);
        // This proves the fixture works: the style really draws its cancel icon from the probe
        // theme. Without this check, the checks below could pass with the theme ignored.
        QCOMPARE(QApplication::style()
                     ->standardIcon(QStyle::SP_DialogCancelButton)
                     .pixmap(32, 32)
                     .toImage()
                     .pixelColor(16, 16),
                 red);

        // The module is built only after the theme has been switched, so its lists are made while
        // the probe theme is active.
        TImagesModule fresh;
        for (const int i : {0, 1, 12, 14, 17}) {
            for (const TImageList* list : {&fresh.SmallNormal, &fresh.BigNormal}) {
                // The resource name is built from the two-digit index and the list's size. For
                // picture 1 of the big list, it is ":/images/Pictures/01-32.png".
                const QImage own = QImage(QStringLiteral(":/images/Pictures/%1-%2.png")
                                              .arg(i, 2, 10, QLatin1Char('0'))
                                              .arg(list->Size()))
                                       .convertToFormat(QImage::Format_ARGB32);
                QVERIFY(!own.isNull());
                QVERIFY(LooksAlike(list->Image(i).toImage(), own));
            }
            // Disabled pictures are made from the program's own pictures too, so their centre is
            // never the theme's red.
            QVERIFY(fresh.BigDisabled.Image(i).toImage().pixelColor(16, 16) != red);
        }
    }

    void buttonIndexes_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("newList");
        QTest::addColumn<int>("hot");
        QTest::addColumn<int>("disabled");
        // The hot form sits one block (the count of normal pictures) after the normal one, and the
        // disabled form two blocks after it. With 40 small pictures, small is 120, so index 2 maps
        // to hot 42 and disabled 82.
        const int small = ImagesModule->SmallNormal.Count() * 3;
        QTest::newRow("small") << "SmallNormal" << 2 << "ButtonImages" << small / 3 + 2
                               << small / 3 * 2 + 2;
        const int big = ImagesModule->BigNormal.Count() * 3;
        QTest::newRow("big") << "BigNormal" << 12 << "BigButtonImages" << big / 3 + 12
                             << big / 3 * 2 + 12;
        // The value -2 marks a property left unset. An index of -1 leaves the list name as it is
        // and sets no hot or disabled index, and so does an empty list name.
        QTest::newRow("no image") << "BigNormal" << -1 << "BigNormal" << -2 << -2;
        QTest::newRow("no list") << "" << 3 << "" << -2 << -2;
    }
    void buttonIndexes() {
        QFETCH(QString, list);
        QFETCH(int, index);
        QFETCH(QString, newList);
        QFETCH(int, hot);
        QFETCH(int, disabled);
        QPushButton b;
        b.setProperty("ImageList", list);
        b.setProperty("ImageIndex", index);
        ImagesModule->SetupButtonImages(&b);
        QCOMPARE(b.property("ImageList").toString(), newList);
        // An unset property is read as -2, so it compares with the "no image" and "no list" rows.
        QCOMPARE(b.property("HotImageIndex").isValid() ? b.property("HotImageIndex").toInt() : -2,
                 hot);
        QCOMPARE(b.property("DisabledImageIndex").isValid()
                     ? b.property("DisabledImageIndex").toInt()
                     : -2,
                 disabled);
        // The button gets an icon exactly when a hot index was set.
        QCOMPARE(b.icon().isNull(), hot == -2);
    }

    void lighten() {
        // Two pixels: an opaque, reddish one and a fully transparent one.
        QImage img(2, 1, QImage::Format_ARGB32);
        img.setPixel(0, 0, qRgba(100, 50, 50, 255));
        img.setPixel(1, 0, qRgba(0, 0, 0, 0));
        const QImage out = TImagesModule::Lighten(img);
        // The opaque pixel gets lighter but keeps its hue.
        QVERIFY(QColor(out.pixel(0, 0)).lightness() > QColor(img.pixel(0, 0)).lightness());
        QCOMPARE(QColor(out.pixel(0, 0)).hslHue(), QColor(img.pixel(0, 0)).hslHue());
        QCOMPARE(qAlpha(out.pixel(1, 0)), 0); // transparent stays transparent
    }

    void formRefreshAndButtons() {
        TSampleForm form;
        QCOMPARE(form.button->property("ImageList").toString(), QString("BigButtonImages"));
        // Each frame is refreshed exactly once while the form loads, even though the nested frame
        // is reached through both the form and its parent frame.
        QCOMPARE(form.frame->refreshed, 1);
        QCOMPARE(form.nested->refreshed, 1); // cascades through the frame, once
        // An explicit refresh of the form reaches the nested frame once more.
        form.RefreshUI();
        QCOMPARE(form.nested->refreshed, 2);
    }

    void labeledComboBox_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QPoint>("expected"); // relative to a 100x20 box at (100, 50), label 40x15
        // The label keeps a gap of 3 pixels. Above: y = 50 - 15 - 3 = 32. Below: y = 50 + 20 + 3 =
        // 73. Left: x = 100 - 40 - 3 = 57. Right: x = 100 + 100 + 3 = 203. The side positions sit
        // 2 pixels below the box's top edge.
        QTest::newRow("above") << int(TLabeledComboBox::lpAbove) << QPoint(100, 50 - 15 - 3);
        QTest::newRow("below") << int(TLabeledComboBox::lpBelow) << QPoint(100, 70 + 3);
        QTest::newRow("left") << int(TLabeledComboBox::lpLeft) << QPoint(100 - 40 - 3, 50 + 2);
        QTest::newRow("right") << int(TLabeledComboBox::lpRight) << QPoint(200 + 3, 50 + 2);
    }
    void labeledComboBox() {
        QFETCH(int, position);
        QFETCH(QPoint, expected);
        QWidget parent;
        auto* box = new TLabeledComboBox(&parent);
        box->EditLabel()->setFixedSize(40, 15);
        box->SetLabelPosition(TLabeledComboBox::TLabelPosition(position));
        // The parent is shown before the box is placed, so positions, enabling and hiding are
        // checked on a visible widget tree.
        parent.show();
        box->setGeometry(100, 50, 100, 20);
        QCOMPARE(box->EditLabel()->pos(), expected);
        // Moving the box 10 pixels to the right shifts the label's expected position by (10, 0).
        box->move(110, 50); // the label moves with the box
        QCOMPARE(box->EditLabel()->pos(), expected + QPoint(10, 0));
        // Disabling the box disables its label as well.
        box->setEnabled(false);
        QVERIFY(!box->EditLabel()->isEnabled());
        // Hiding the box hides its label as well.
        box->hide();
        QVERIFY(box->EditLabel()->isHidden());
    }

    void uniqueInstance() {
        // The first form to claim uniqueness succeeds, and it stays registered while it lives.
        auto first = std::make_unique<TUniqueForm>();
        first->SetUniqueInstance(true);
        TUniqueForm second;
        try {
            // A second instance of the same class that claims uniqueness is refused with an EForm.
            second.SetUniqueInstance(true);
            QFAIL("no error");
        } catch (const EForm& e) {
            QCOMPARE(e.Title(), QString("Ez a form csak egy példányban létezhet."));
            QVERIFY(e.Message().contains("TUniqueForm"));
        }
        std::unique_ptr<TUniqueForm> created;
        // FormInstance hands back the live instance and leaves the out pointer empty, so no new
        // form is created.
        QCOMPARE(FormInstance<TUniqueForm>(created), first.get());
        QVERIFY(!created);
        // Destroying the first form frees the claim for the second one.
        first.reset();
        second.SetUniqueInstance(true); // the destroyed window no longer counts
        QVERIFY(second.UniqueInstance());
    }
};

// Builds a QApplication and runs every private slot of TestImagesModule in order.
QTEST_MAIN(TestImagesModule)
#include "tst_ImagesModule.moc"
