#pragma once

// The shared image lists: small and large images in their normal, highlighted
// and disabled forms, and the button lists built from them.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <functional>
#include <future>
#include <memory>

class QAbstractButton;

// A list of images of one size. An image is either added or, in a list with
// a maker, made on its first use: the start-up shows the first window
// without drawing pictures nobody has looked at yet. Main thread only.
class TImageList {
public:
    using TMaker = std::function<QPixmap(int)>;

    explicit TImageList(const QString& name, int size) : FName(name), FSize(size) {}
    const QString& Name() const { return FName; }
    int Size() const { return FSize; }
    int Count() const { return int(FImages.size()); }
    void Add(const QPixmap& image) {
        FImages.append(image);
        FMade.append(true);
    }
    // Adds count places whose images the maker gives by index on first use.
    void AddMade(int count, TMaker maker);
    QPixmap Image(int index) const;

private:
    QString FName;
    int FSize;
    TMaker FMaker;
    int FMakerStart = 0;
    mutable QList<QPixmap> FImages;
    mutable QList<bool> FMade;
};

class TImagesModule : public QObject {
    Q_OBJECT
public:
    explicit TImagesModule(QObject* owner = nullptr);
    ~TImagesModule() override;

    TImageList SmallNormal{QStringLiteral("SmallNormal"), 16};
    TImageList SmallSelected{QStringLiteral("SmallSelected"), 16};
    TImageList SmallDisabled{QStringLiteral("SmallDisabled"), 16};
    TImageList BigNormal{QStringLiteral("BigNormal"), 32};
    TImageList BigDisabled{QStringLiteral("BigDisabled"), 32};
    TImageList ButtonImages{QStringLiteral("ButtonImages"), 16};
    TImageList BigButtonImages{QStringLiteral("BigButtonImages"), 32};

    // Gives a button that names an image list and index (properties
    // "ImageList" and "ImageIndex") its normal, hot and disabled images.
    void SetupButtonImages(QAbstractButton* button);
    // Gives a button an image of a list (by name), then sets it up.
    void SetButtonImage(QAbstractButton* button, const TImageList& list, int index);
    // The login banner picture.
    void LoadMainLogoBackground(QPixmap& picture) const;
    // An action's icon from the big list (normal, hot and disabled forms).
    QIcon BigIcon(int index) const;

    TImageList* ListByName(const QString& name);
    // The hot form of a large image: brightness raised by 4 per cent.
    static QImage Lighten(const QImage& image);

    // The program's own picture behind an index of the lists, from its
    // resources; empty when the resources hold none for it.
    static QIcon OwnPicture(int index);

private:
    // The picture behind an index of the lists, read on first use.
    const QIcon& Picture(int index) const;

    mutable QList<QIcon> FPictures;
    mutable QList<bool> FPictureRead;
    // The login banner, decoded on a worker thread from the module's
    // creation on, while the windows before it are built.
    std::shared_future<QImage> FMainLogo;
};

extern std::unique_ptr<TImagesModule> ImagesModule;
