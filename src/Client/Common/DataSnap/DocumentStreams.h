#pragma once

// The file streams of the document transfers (TDocumentClient), which show
// their progress as they go.

#include <QElapsedTimer>
#include <QFile>
#include <QString>

// Shows the progress of a document transfer (a bar and a label); calls
// arrive on the main thread.
class IDocumentProgress {
public:
    virtual ~IDocumentProgress() = default;
    virtual void SetRange(qint64 maximum) = 0;
    virtual void SetPosition(qint64 position) = 0;
    virtual void SetText(const QString& text) = 0;
};

// A file stream of a document transfer that reports its progress after
// every read or write.
class TDocumentStream : public QFile {
public:
    TDocumentStream(const QString& fileName, IDocumentProgress* progress);
    void Begin(qint64 size);
    // The label text for the current state.
    virtual QString ProgressText() const = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;
    QString Text(const QString& format) const;
    void Report();

    IDocumentProgress* FProgress;
    qint64 FSize = 0;
    qint64 FDone = 0;
    QElapsedTimer FTimer;
};

// The file a download writes (created, or emptied).
class TDocumentDownloadStream : public TDocumentStream {
public:
    TDocumentDownloadStream(const QString& fileName, IDocumentProgress* progress);
    QString ProgressText() const override;
};

// The file an upload reads.
class TDocumentUploadStream : public TDocumentStream {
public:
    TDocumentUploadStream(const QString& fileName, IDocumentProgress* progress);
    QString ProgressText() const override;
};
