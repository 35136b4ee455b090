/*
 * Fills the module's image lists lazily. Each of the 21 indexes has one picture, taken from the
 * program's resources or else from the style, read once by Picture(). Each list's maker draws a
 * form of that picture at 16 or 32 pixels on first request. The hot forms are lightened copies,
 * and the two button lists chain the normal, hot and disabled lists end to end. SetupButtonImages
 * and BigIcon turn an index into an icon with all three forms, and the login banner is decoded on
 * a worker thread when one can be started.
 */
#include "Common/Images/Ui/ImagesModule.h"

#include "Common/Images/Ui/DeferredIcon.h"

#include "Platform/Runtime/Exception.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QStyle>

#include <system_error>

std::unique_ptr<TImagesModule> ImagesModule;

namespace {

// The large images by index; the small list holds the same pictures.
// 0 cancel, 9 local folder, 10 help, 12 login, 14 start client,
// 15 connect, 16 disconnect, 17 system information, 18 tickets,
// 19 administration, 20 network.
// The pictures are the program's own, in its resources, drawn after the
// style's standard pictures below; the style is asked only for a picture the
// resources lack. So the first window needs no look-up in the desktop's icon
// theme, and the buttons look alike on every desktop.
QStyle::StandardPixmap StandardImage(int index) {
    switch (index) {
    case 0:
        return QStyle::SP_DialogCancelButton;
    case 1:
        return QStyle::SP_DialogOkButton;
    case 2:
        return QStyle::SP_DialogSaveButton;
    case 3:
        return QStyle::SP_DialogOpenButton;
    case 4:
        return QStyle::SP_TrashIcon;
    case 5:
        return QStyle::SP_BrowserReload;
    case 6:
        return QStyle::SP_MessageBoxWarning;
    case 7:
        return QStyle::SP_MessageBoxInformation;
    case 8:
        return QStyle::SP_MessageBoxCritical;
    case 9:
        return QStyle::SP_DirOpenIcon;
    case 10:
        return QStyle::SP_DialogHelpButton;
    case 11:
        return QStyle::SP_FileDialogDetailedView;
    case 12:
        return QStyle::SP_DialogApplyButton;
    case 13:
        return QStyle::SP_ArrowRight;
    case 14:
        return QStyle::SP_MediaPlay;
    case 15:
        return QStyle::SP_DialogYesButton;
    case 16:
        return QStyle::SP_DialogNoButton;
    case 17:
        return QStyle::SP_ComputerIcon;
    case 18:
        return QStyle::SP_FileDialogContentsView;
    case 19:
        return QStyle::SP_DesktopIcon;
    case 20:
        return QStyle::SP_DriveNetIcon;
    default:
        return QStyle::SP_FileIcon;
    }
}
// Must equal the number of cases in StandardImage; FPictures, FPictureRead and every list are
// sized from it.
constexpr int kImageCount = 21;

QImage ReadMainLogo() {
    return QImage(QStringLiteral(":/images/MAINLOGO"), "JPEG");
}

// Gives exactly a size-by-size pixmap. A smaller or larger one, say 24×24 asked at 32, is
// stretched onto a transparent canvas, and a null one becomes a fully transparent square.
QPixmap Render(const QIcon& icon, int size, QIcon::Mode mode) {
    QPixmap pixmap = icon.pixmap(QSize(size, size), 1.0, mode);
    if (pixmap.isNull() || pixmap.size() != QSize(size, size)) {
        QPixmap canvas(size, size);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        if (!pixmap.isNull())
            p.drawPixmap(canvas.rect(), pixmap);
        p.end();
        pixmap = canvas;
    }
    return pixmap;
}

} // namespace

// A list takes only one maker. The maker's indexes start at the count already added, so with 3
// images added and then AddMade(5), list index 4 asks the maker for 1.
void TImageList::AddMade(int count, TMaker maker) {
    TV_ASSERT(!FMaker && count >= 0);
    FMaker = std::move(maker);
    FMakerStart = Count();
    for (int i = 0; i < count; ++i) {
        FImages.append(QPixmap());
        FMade.append(false);
    }
}

// An index out of range gives a null pixmap rather than failing. The lists are mutable so that a
// const list can make and keep an image on first read.
QPixmap TImageList::Image(int index) const {
    if (index < 0 || index >= Count())
        return QPixmap();
    if (!FMade[index]) {
        FImages[index] = FMaker(index - FMakerStart);
        FMade[index] = true;
    }
    return FImages[index];
}

TImagesModule::TImagesModule(QObject* owner)
    : QObject(owner), FPictures(kImageCount), FPictureRead(kImageCount, false) {
    setObjectName(QStringLiteral("ImagesModule"));
    try {
        // The shared future lets LoadMainLogoBackground call get() without invalidating it. If
        // std::async cannot start a thread it throws std::system_error, and FMainLogo then stays
        // invalid.
        FMainLogo = std::async(std::launch::async, ReadMainLogo).share();
    } catch (const std::system_error&) {
        // No thread to spare: the banner is read when it is shown.
    }
    // Every list holds every picture; each form is drawn when first asked for.
    SmallNormal.AddMade(kImageCount,
                        [this](int i) { return Render(Picture(i), 16, QIcon::Normal); });
    // The selected form is built from the normal 16-pixel image, so asking for it also makes and
    // keeps that normal image.
    SmallSelected.AddMade(kImageCount, [this](int i) {
        return QPixmap::fromImage(Lighten(SmallNormal.Image(i).toImage()));
    });
    SmallDisabled.AddMade(kImageCount,
                          [this](int i) { return Render(Picture(i), 16, QIcon::Disabled); });
    BigNormal.AddMade(kImageCount, [this](int i) { return Render(Picture(i), 32, QIcon::Normal); });
    BigDisabled.AddMade(kImageCount,
                        [this](int i) { return Render(Picture(i), 32, QIcon::Disabled); });
    // The button lists: normal, hot and disabled forms one after the other.
    ButtonImages.AddMade(3 * kImageCount, [this](int i) {
        // Index i falls in a block of 21. For example, 25 gives block 1 (SmallSelected) and image
        // 4, and 50 gives block 2 (SmallDisabled) and image 8.
        const TImageList* forms[] = {&SmallNormal, &SmallSelected, &SmallDisabled};
        return forms[i / kImageCount]->Image(i % kImageCount);
    });
    BigButtonImages.AddMade(3 * kImageCount, [this](int i) {
        const int index = i % kImageCount;
        switch (i / kImageCount) {
        case 0:
            return BigNormal.Image(index);
        case 1:
            return QPixmap::fromImage(Lighten(BigNormal.Image(index).toImage()));
        default:
            return BigDisabled.Image(index);
        }
    });
}

// The index is not range-checked here. Only the list makers call this, with indexes below
// kImageCount.
const QIcon& TImagesModule::Picture(int index) const {
    if (!FPictureRead[index]) {
        // One icon per picture: its image files are read and decoded once.
        FPictures[index] = OwnPicture(index);
        if (FPictures[index].isNull())
            FPictures[index] = QApplication::style()->standardIcon(StandardImage(index));
        FPictureRead[index] = true;
    }
    return FPictures[index];
}

QIcon TImagesModule::OwnPicture(int index) {
    QIcon icon;
    for (const int size : {16, 32}) {
        // The number is padded to two digits, so index 9 at size 16 looks for
        // ":/images/Pictures/09-16.png". Sizes without a file are simply not added.
        const QString file = QStringLiteral(":/images/Pictures/%1-%2.png")
                                 .arg(index, 2, 10, QLatin1Char('0'))
                                 .arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    return icon;
}

TImagesModule::~TImagesModule() = default;

QImage TImagesModule::Lighten(const QImage& image) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            if (alpha == 0)
                continue; // the transparent colour stays
            QColor c = QColor::fromRgb(line[x]).toHsl();
            // 40 on a scale of 1000: 4 per cent of the full lightness range.
            const int lightness = std::min(255, c.lightness() + 255 * 40 / 1000);
            c.setHsl(c.hslHue(), c.hslSaturation(), lightness, alpha);
            line[x] = c.rgba();
        }
    }
    return result;
}

// Returns nullptr for an unknown name, which makes SetupButtonImages leave the button alone.
TImageList* TImagesModule::ListByName(const QString& name) {
    for (TImageList* list : {&SmallNormal, &SmallSelected, &SmallDisabled, &BigNormal, &BigDisabled,
                             &ButtonImages, &BigButtonImages})
        if (list->Name() == name)
            return list;
    return nullptr;
}

void TImagesModule::SetupButtonImages(QAbstractButton* button) {
    TV_ASSERT(button != nullptr);
    const QString listName = button->property("ImageList").toString();
    bool ok = false;
    const int index = button->property("ImageIndex").toInt(&ok);
    TImageList* list = ListByName(listName);
    // The normal small and big lists are swapped for their button lists, which hold the normal,
    // hot and disabled forms in three blocks of equal size.
    if (list == nullptr || !ok || index == -1)
        return;
    if (list == &SmallNormal)
        list = &ButtonImages;
    else if (list == &BigNormal)
        list = &BigButtonImages;
    const int n = list->Count();
    const int hot = n / 3 + index;
    // With ButtonImages (63 places) and index 10, the hot image is 21 + 10 = 31 and the disabled
    // one is 42 + 10 = 52.
    const int disabled = n / 3 * 2 + index;
    button->setProperty("ImageList", list->Name());
    button->setProperty("HotImageIndex", hot);
    button->setProperty("DisabledImageIndex", disabled);
    QIcon icon;
    icon.addPixmap(list->Image(index), QIcon::Normal);
    icon.addPixmap(list->Image(hot), QIcon::Active);
    icon.addPixmap(list->Image(hot), QIcon::Selected);
    icon.addPixmap(list->Image(disabled), QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize(QSize(list->Size(), list->Size()));
}

void TImagesModule::SetButtonImage(QAbstractButton* button, const TImageList& list, int index) {
    button->setProperty("ImageList", list.Name());
    button->setProperty("ImageIndex", index);
    SetupButtonImages(button);
}

QIcon TImagesModule::BigIcon(int index) const {
    if (index < 0 || index >= BigNormal.Count())
        return QIcon();
    return DeferredIcon(
        [images = QPointer<TImagesModule>(const_cast<TImagesModule*>(this)), index] {
            QIcon icon;
            if (!images)
                return icon;
            icon.addPixmap(images->BigNormal.Image(index), QIcon::Normal);
            // Places 21 to 41 of BigButtonImages hold the lightened big images, so the hot form of
            // index 5 is place 26.
            icon.addPixmap(images->BigButtonImages.Image(images->BigNormal.Count() + index),
                           QIcon::Active);
            icon.addPixmap(images->BigDisabled.Image(index), QIcon::Disabled);
            return icon;
        });
}

void TImagesModule::LoadMainLogoBackground(QPixmap& picture) const {
    // get() waits until the worker has finished decoding. Without a worker, the banner is read on
    // this thread instead.
    if (FMainLogo.valid())
        picture = QPixmap::fromImage(FMainLogo.get());
    else
        picture = QPixmap::fromImage(ReadMainLogo());
}
