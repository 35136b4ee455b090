/*
 * Opens files from numeric mode flags, with advisory locks standing in for share modes, and
 * measures reads and writes through progress objects. The objects are made on first use and
 * updated from readData and writeData. A size must be set through InitializeRead or
 * InitializeWrite first; the first transfer after that starts the clock, and the object finishes
 * when the position reaches that size. Also holds a helper that copies one device into another,
 * and a factory hook: a per-call factory wins over a process-wide installed one, and the plain
 * measured stream is the fallback.
 */
#include "Common/Files/FileStreams.h"
#include "Platform/Runtime/Exception.h"

#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <vector>

// ---- TStreamProgress

void TMeasuredFileStream::TStreamProgress::Start() {
    // Zeroes the count and clears the finish time, so a restarted measure carries nothing over
    // from an earlier run.
    FStarted = Now();
    FBytesTransfered = 0;
    FFinished = QDateTime();
}

void TMeasuredFileStream::TStreamProgress::Finish() {
    FFinished = Now();
}

void TMeasuredFileStream::TStreamProgress::Clear() {
    FBytesTransfered = 0;
    FTotalBytes = 0;
    FStarted = QDateTime();
    FFinished = QDateTime();
}

// Setting the same size keeps a measure that is already running. A new size clears everything,
// start time included, so the next transfer starts afresh. For example, 100 changed to 200 resets
// the transferred count to 0.
void TMeasuredFileStream::TStreamProgress::SetTotalBytes(qint64 value) {
    if (value == FTotalBytes)
        return;
    Clear();
    FTotalBytes = value;
}

qint32 TMeasuredFileStream::TStreamProgress::BytesPerSecond() const {
    TV_ASSERT(IsStarted());
    // Whole seconds, truncated, so any run under one second reports 0. For example, 1,000,000
    // bytes after 2,500 ms gives 2 seconds and 500,000.
    const qint64 seconds = FStarted.msecsTo(Now()) / 1000;
    if (seconds <= 0)
        return 0;
    // Rounded to the nearest integer, halves to even.
    return static_cast<qint32>(std::nearbyint(double(FBytesTransfered) / double(seconds)));
}

qint64 TMeasuredFileStream::TStreamProgress::BytesRemain() const {
    TV_ASSERT(IsStarted());
    return FTotalBytes - FBytesTransfered;
}

double TMeasuredFileStream::TStreamProgress::TimeElapsed() const {
    TV_ASSERT(IsStarted());
    // The result is a fraction of a day; 43,200,000 ms elapsed gives 0.5.
    return double(FStarted.msecsTo(Now())) / 86400000.0;
}

double TMeasuredFileStream::TStreamProgress::TimeRemain() const {
    const qint32 rate = BytesPerSecond();
    if (rate <= 0)
        return 0;
    // Remaining bytes over the rate give seconds, and dividing by 86,400 turns them into days to
    // match TimeElapsed. A rate of 0, such as under one second in, yields 0.
    return double(BytesRemain()) / double(rate) / 86400.0;
}

void TMeasuredFileStream::TStreamProgress::AddBytes(qint64 count) {
    TV_ASSERT(IsStarted());
    FBytesTransfered += count;
}

// ---- TMeasuredFileStream

namespace {

// The owner bits are also copied into Qt's User flags. For example, 0640 gives ReadOwner,
// WriteOwner, ReadGroup, ReadUser and WriteUser.
QFileDevice::Permissions PermissionsFromMode(unsigned rights) {
    QFileDevice::Permissions p;
    const std::pair<unsigned, QFileDevice::Permission> bits[] = {
        {0400, QFileDevice::ReadOwner},  {0200, QFileDevice::WriteOwner},
        {0100, QFileDevice::ExeOwner},   {0040, QFileDevice::ReadGroup},
        {0020, QFileDevice::WriteGroup}, {0010, QFileDevice::ExeGroup},
        {0004, QFileDevice::ReadOther},  {0002, QFileDevice::WriteOther},
        {0001, QFileDevice::ExeOther}};
    for (const auto& [bit, perm] : bits) {
        if ((rights & bit) != 0)
            p |= perm;
    }
    if ((rights & 0400) != 0)
        p |= QFileDevice::ReadUser;
    if ((rights & 0200) != 0)
        p |= QFileDevice::WriteUser;
    if ((rights & 0100) != 0)
        p |= QFileDevice::ExeUser;
    return p;
}

} // namespace

TMeasuredFileStream::TMeasuredFileStream(const QString& fileName, unsigned mode)
    : TMeasuredFileStream(fileName, mode, 0666) {}

TMeasuredFileStream::TMeasuredFileStream(const QString& fileName, unsigned mode, unsigned rights)
    : QFile(fileName), FFileName(fileName) {
    OpenFile(mode, rights);
}

// Leaves the file closed; OpenFile must be called before any read or write.
TMeasuredFileStream::TMeasuredFileStream(const QString& fileName, TDeferOpen)
    : QFile(fileName), FFileName(fileName) {}

void TMeasuredFileStream::OpenFile(unsigned mode, unsigned rights) {
    const bool create = (mode & fmCreate) == fmCreate;
    const bool createNew = (mode & fmCreateNew) == fmCreateNew;
    // The low two bits choose access and bits 0x00F0 choose sharing. Any access value other than
    // write or read-write opens for reading only.
    const unsigned access = mode & 0x0003;
    unsigned share = mode & 0x00F0;
    if (create && share == 0)
        share = fmShareExclusive;
    // Unbuffered, so readData and writeData receive the callers' own requests rather than buffer
    // refills, and the measures follow the actual transfers.
    QIODevice::OpenMode om = QIODevice::Unbuffered;
    if (create)
        om |= QIODevice::ReadWrite;
    else if (access == fmOpenWrite)
        om |= QIODevice::WriteOnly | QIODevice::ExistingOnly;
    else if (access == fmOpenReadWrite)
        om |= QIODevice::ReadWrite | QIODevice::ExistingOnly;
    else
        om |= QIODevice::ReadOnly;
    const QString name = fileName();
    // Closes whatever was opened, then throws EFCreateError on either create path and EFOpenError
    // otherwise, with the reason appended.
    auto fail = [&](const QString& reason) {
        if (isOpen())
            close();
        const QString text =
            QStringLiteral("Cannot %1 file \"%2\". %3")
                .arg(create ? QStringLiteral("create") : QStringLiteral("open"), name, reason);
        if (create)
            throw EFCreateError(text);
        throw EFOpenError(text);
    };
    if (createNew) {
        // Created here, so that nothing that was there (a file, or a link
        // leading elsewhere) is opened; the stream works on the descriptor.
        const int fd = ::open(QFile::encodeName(name).constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(rights & 07777));
        if (fd < 0)
            fail(QString::fromLocal8Bit(std::strerror(errno)));
        // If QFile cannot take over the descriptor, it is closed here, since auto-closing only
        // applies once the open has succeeded.
        if (!open(fd, om, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            fail(errorString());
        }
    } else {
        // The rights are passed only when creating; an existing file opened without create keeps
        // its own permissions.
        const bool opened = create ? open(om, PermissionsFromMode(rights)) : open(om);
        if (!opened)
            fail(errorString());
    }
    // Exclusive sharing takes a writer lock and deny-write a reader lock; any other share value
    // takes none. LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
    int lock = 0;
    if (share == fmShareExclusive)
        lock = LOCK_EX;
    else if (share == fmShareDenyWrite)
        lock = LOCK_SH;
    if (lock != 0 && ::flock(handle(), lock | LOCK_NB) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    // A created file is emptied only once it is ours.
    if (create && !createNew && !resize(0))
        fail(errorString());
}

TMeasuredFileStream::~TMeasuredFileStream() {
    FReadProgress.reset();
    FWriteProgress.reset();
    close();
}

TMeasuredFileStream::TStreamProgress& TMeasuredFileStream::ReadProgress() {
    if (!FReadProgress)
        FReadProgress = CreateReadProgress();
    return *FReadProgress;
}

TMeasuredFileStream::TStreamProgress& TMeasuredFileStream::WriteProgress() {
    if (!FWriteProgress)
        FWriteProgress = CreateWriteProgress();
    return *FWriteProgress;
}

std::unique_ptr<TMeasuredFileStream::TStreamProgress> TMeasuredFileStream::CreateReadProgress() {
    return std::make_unique<TStreamProgress>();
}

std::unique_ptr<TMeasuredFileStream::TStreamProgress> TMeasuredFileStream::CreateWriteProgress() {
    return std::make_unique<TStreamProgress>();
}

void TMeasuredFileStream::InitializeRead(qint64 size) {
    // Reading is measured only after this sets a positive size, since readData starts the progress
    // only when the total is above zero.
    ReadProgress().SetTotalBytes(size);
}

void TMeasuredFileStream::InitializeWrite(qint64 size) {
    WriteProgress().SetTotalBytes(size);
}

// Errors, which are negative results, add nothing. For example, with a total of 100, position 60
// and 40 bytes just read, 60 + 40 reaches 100 and the progress finishes.
void TMeasuredFileStream::Measure(TStreamProgress& progress, qint64 done) {
    if (!progress.IsStarted())
        return;
    if (done > 0)
        progress.AddBytes(done);
    // QIODevice moves the position only after the call returns.
    if (pos() + qMax<qint64>(done, 0) >= progress.TotalBytes())
        progress.Finish();
}

qint64 TMeasuredFileStream::readData(char* data, qint64 maxSize) {
    TStreamProgress& progress = ReadProgress();
    if (!progress.IsStarted() && progress.TotalBytes() > 0)
        progress.Start();
    const qint64 result = QFile::readData(data, maxSize);
    Measure(progress, result);
    // The handler receives the requested size, not the number of bytes actually read.
    if (OnRead)
        OnRead(*this, maxSize);
    return result;
}

qint64 TMeasuredFileStream::writeData(const char* data, qint64 maxSize) {
    TStreamProgress& progress = WriteProgress();
    if (!progress.IsStarted() && progress.TotalBytes() > 0)
        progress.Start();
    const qint64 result = QFile::writeData(data, maxSize);
    Measure(progress, result);
    // As with reading, the handler gets the requested size rather than the number of bytes
    // written.
    if (OnWrite)
        OnWrite(*this, maxSize);
    return result;
}

// ---- CopyStream

void CopyStream(QIODevice* source, QIODevice* dest, qint64 bufferSize) {
    TV_ASSERT(source != nullptr);
    TV_ASSERT(dest != nullptr);
    TV_ASSERT(bufferSize > 0);
    // Random-access devices are rewound so the copy covers the whole source from its start;
    // sequential ones continue from where they are.
    if (!source->isSequential())
        source->seek(0);
    if (!dest->isSequential())
        dest->seek(0);
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    for (;;) {
        // A result of 0 means the source is exhausted, while a short write counts as failure.
        const qint64 n = source->read(buffer.data(), bufferSize);
        if (n < 0)
            throw EReadError(QStringLiteral("Stream read error: %1").arg(source->errorString()));
        if (n == 0)
            break;
        if (dest->write(buffer.data(), n) != n)
            throw EWriteError(QStringLiteral("Stream write error: %1").arg(dest->errorString()));
    }
}

// ---- stream factory

namespace {

// Function-local statics are built on first use, so the lock and the installed factory exist
// before any caller touches them.
std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

struct TInstalledFactory {
    TFileStreamFactory Factory;
    bool Installed = false;
};

TInstalledFactory& Installed() {
    static TInstalledFactory installed;
    return installed;
}

} // namespace

std::unique_ptr<TMeasuredFileStream>
CreateMeasuredFileStream(TFileStreamKind, const QString& fileName, unsigned mode) {
    // The kind is ignored; every kind gets the same plain measured stream.
    return std::make_unique<TMeasuredFileStream>(fileName, mode);
}

void InstallFileStreamFactory(TFileStreamFactory factory) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    // Meant for a single installation; a second call trips the assertion.
    TV_ASSERT(!Installed().Installed);
    Installed().Factory = std::move(factory);
    Installed().Installed = true;
}

std::unique_ptr<TMeasuredFileStream> CreateProgressFileStream(TFileStreamKind kind,
                                                              const QString& fileName,
                                                              unsigned mode,
                                                              const TFileStreamFactory& factory) {
    if (factory)
        return factory(kind, fileName, mode);
    // The installed factory is copied under the lock and called outside it, so a factory may
    // itself create streams through this function without deadlocking on the non-recursive mutex.
    TFileStreamFactory installed;
    {
        std::lock_guard<std::mutex> guard(FactoryLock());
        installed = Installed().Factory;
    }
    if (installed)
        return installed(kind, fileName, mode);
    return CreateMeasuredFileStream(kind, fileName, mode);
}
