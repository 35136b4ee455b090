#pragma once

#include "Common/Packages/PackageDeployer.h"

#include <QCryptographicHash>
#include <QMap>

#include <functional>

// An in-memory package catalogue standing in for the application server.
class TFakePackagesService : public TPackagesService {
public:
    struct TFile {
        QByteArray Content;
        QString Folder;
        QString Description;
        // Publish replaces only "auto"; any other value, including an empty one, is announced as
        // given.
        QString MD5; // the announced hash; "auto" = computed
    };
    struct TPkg {
        QString Version;
        QString Description;
        QList<QPair<QString, TFile>> Files;
    };

    bool Open = true;
    // Every published version by name and version; the current version by name.
    QMap<QString, QMap<QString, TPkg>> Packages;
    // Publish overwrites this, so the version published last is current even if it is lower.
    QMap<QString, QString> Current;
    // Counts every DownLoadFile call, including ones that throw; tests zero it before the call
    // they measure.
    int Downloads = 0;
    int Loads = 0;
    QString FailDownloadOf; // a file whose download raises
    // A file whose download ends early without an error, after that many bytes.
    QString BreakOffDownloadOf;
    qsizetype BreakOffAt = 0;
    // Called once a file's content is written to the download.
    std::function<void(const QString& fileName, QIODevice& dest)> AfterDownload;

    void Publish(const QString& name, const QString& version,
                 const QList<QPair<QString, TFile>>& files) {
        // The description is derived from the name: "Tarvolin" gives "Tarvolin csomag".
        TPkg pkg{version, name + QStringLiteral(" csomag"), files};
        for (auto& f : pkg.Files)
            if (f.second.MD5 == QLatin1String("auto"))
                f.second.MD5 = QString::fromLatin1(
                    QCryptographicHash::hash(f.second.Content, QCryptographicHash::Md5).toHex());
        // Publishing a version that already exists replaces it.
        Packages[name].insert(version, pkg);
        Current.insert(name, version);
    }

    bool IsOpen() const override { return Open; }
    void Load() override { ++Loads; }
    QString GetPackageVersion(const QString& name) override { return Current.value(name); }
    QString GetPackageDescription(const QString& name, const QString& version) override {
        return Packages.value(name).value(version).Description;
    }
    // Each name is followed by CRLF, in published order; three files give "a\r\nb\r\nc\r\n", and a
    // package without files gives an empty string.
    QString GetFileNames(const QString& name, const QString& version) override {
        QString text;
        for (const auto& f : Packages.value(name).value(version).Files)
            text += f.first + QStringLiteral("\r\n");
        return text;
    }
    QString GetFileDescription(const QString& n, const QString& v, const QString& f) override {
        return File(n, v, f).Description;
    }
    QString GetFileMD5Hash(const QString& n, const QString& v, const QString& f) override {
        return File(n, v, f).MD5;
    }
    QString GetFileFolderName(const QString& n, const QString& v, const QString& f) override {
        return File(n, v, f).Folder;
    }
    void DownLoadFile(const QString& n, const QString& v, const QString& f,
                      QIODevice& dest) override {
        ++Downloads;
        // The check happens before anything is written, so the destination stays empty; the match
        // is on the file name alone, in any package or version.
        if (f == FailDownloadOf)
            throw ECustom(QStringLiteral("Szerver hiba"), QStringLiteral("A letöltés megszakadt."));
        const QByteArray content = File(n, v, f).Content;
        // QByteArray::left keeps the first BreakOffAt bytes: 0 writes nothing, and a count at or
        // past the size writes the whole content.
        dest.write(f == BreakOffDownloadOf ? content.left(BreakOffAt) : content);
        if (AfterDownload)
            AfterDownload(f, dest);
    }

private:
    // A linear search where the first file with a matching name wins; no match gives a default
    // TFile with empty content and hash.
    TFile File(const QString& n, const QString& v, const QString& f) const {
        for (const auto& file : Packages.value(n).value(v).Files)
            if (file.first == f)
                return file.second;
        return {};
    }
};
