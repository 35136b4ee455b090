// Cost of writing one error ticket with a 1280 x 800 screenshot (JPEG
// encoding, Base64, system information, the file written and renamed), next
// to the cost of taking the screenshot itself from a window of that size.
// Prints the median of N rounds of each and the parts of a ticket.
//
//   bench_Ticket [N]      (default 30; the screenshot needs an X display,
//                          for example under xvfb-run)
#include "Client/Common/Error/Ticket.h"
#include "Client/TarvolinStarter/Error/TicketSender.h"
#include "Common/Config/Config.h"
#include "Common/Debug/SysInfo.h"
#include "Common/Error/ExImgInfo.h"
#include "Common/Util/StrUtilsEx.h"
#include "Platform/Debug/X11Windows.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// This size is used both for the drawn picture and for the fixed size of the window that is
// captured.
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// Something like a business client's window: a title bar, a grid of text,
// a gradient panel and a photo-like noisy corner.
QImage ClientLikeImage() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QPainter p(&image);
    p.fillRect(0, 0, kWidth, 28, QColor(0, 84, 166));
    p.setPen(Qt::white);
    p.drawText(10, 19, QStringLiteral("Tarvolin - Partnerek karbantartása"));
    p.setPen(Qt::black);
    // Draws 34 striped rows of 20 px starting at y = 40, so the grid ends at 40 + 34 * 20 = 720,
    // left of x = 900.
    for (int row = 0; row < 34; ++row) {
        const int y = 40 + row * 20;
        p.fillRect(0, y, 900, 20, row % 2 ? QColor(255, 255, 255) : QColor(232, 238, 247));
        for (int col = 0; col < 6; ++col)
            p.drawText(8 + col * 150, y + 15,
                       QStringLiteral("Partner %1/%2 Kft.").arg(row * 7 + col).arg(col));
    }
    QLinearGradient gradient(900, 40, kWidth, kHeight);
    gradient.setColorAt(0, QColor(250, 250, 210));
    gradient.setColorAt(1, QColor(120, 160, 220));
    // The gradient panel covers x 900 to 1280 and y 40 to 500, since its height is 800 - 340 =
    // 460.
    p.fillRect(900, 40, kWidth - 900, kHeight - 340, gradient);
    p.end();
    // A fixed seed makes every run draw the same noise in rows 500 to 799 at x 900 to 1279, with v
    // taken from the top byte of the seed.
    quint32 seed = 12345;
    for (int y = kHeight - 300; y < kHeight; ++y)
        for (int x = 900; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int v = int(seed >> 24);
            image.setPixel(x, y, qRgb(v, (v + x) & 255, (v + y) & 255));
        }
    return image;
}

// Takes the vector by value so it can sort its own copy. With an even count it returns the upper
// middle value, for example index 2 of 4.
double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double TimeMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// A ticket server that answers that it cannot upload and does nothing with a file handed to it.
class TNoServer : public ITicketServer {
public:
    bool CanUpload() override { return false; }
    void UpLoadFile(const QString&, QIODevice*) override {}
};

} // namespace

int main(int argc, char** argv) {
    // Without a display only the ticket is measured.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Zero, a negative number or text that is not a number all give 1 round.
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 30);

    QTemporaryDir data;
    // Writes a config that names the temporary folder as LocalAppData, which TPathHelper::FromFile
    // then reads back for the folders used below.
    const QString config = data.filePath(QStringLiteral("Tarvolin.xml"));
    {
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QStringLiteral("<Tarvolin><Path><LocalAppData>%1</LocalAppData></Path></Tarvolin>")
                    .arg(data.path())
                    .toUtf8());
    }
    const TPathHelper folders = TPathHelper::FromFile(config);
    TSysInfoModule sysInfo;
    sysInfo.Folders = folders;

    const QImage source = ClientLikeImage();
    // The drawn picture is used unless a real grab succeeds, and then it is replaced by the last
    // grabbed image.
    QImage shot = source;

    // The screenshot: the client area of a window of that size.
    std::vector<double> grabs;
    // Grabbing is tried only on the xcb platform, so an offscreen run leaves grabs empty.
    if (HasWindowSystem() && QGuiApplication::platformName() == QStringLiteral("xcb")) {
        QLabel window;
        window.setPixmap(QPixmap::fromImage(source));
        window.setFixedSize(kWidth, kHeight);
        window.show();
        QElapsedTimer wait;
        wait.start();
        // Pumps events in 50 ms slices until the window is visible and at least 500 ms have
        // passed.
        while (!window.isVisible() || wait.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const auto handle = TWindowHandle(window.winId());
        for (int i = 0; i < rounds; ++i) {
            QImage grabbed;
            bool ok = false;
            grabs.push_back(TimeMs([&] { ok = GrabWindowClientArea(handle, grabbed); }));
            // A single failed grab discards every grab time, so the output reports n/a and shot
            // keeps its last good image.
            if (!ok) {
                grabs.clear();
                break;
            }
            shot = grabbed;
        }
    }

    TExImgInfo info;
    info.SetParams(QStringLiteral("EAccessViolation"), QString(),
                   QStringLiteral("Access violation at address 004A1B2C in module "
                                  "'Tarvolin.exe'. Read of address 00000000"));
    info.SetImage(shot);

    TNoServer server;
    TTicketSender sender(server, folders, 3600 * 1000);
    std::vector<double> tickets;
    std::vector<double> jpegs;
    std::vector<double> base64s;
    std::vector<double> gathers;
    qint64 ticketSize = 0;
    for (int i = 0; i < rounds; ++i) {
        QString fileName;
        // Each round's ticket file is deleted after its size is read. The printed size is
        // therefore that of the last round.
        tickets.push_back(TimeMs([&] { fileName = sender.CreateNewTicketFile(info); }));
        ticketSize = QFileInfo(fileName).size();
        QFile::remove(fileName);

        QByteArray text;
        // Times the screenshot's whole text, then decodes it back to the JPEG bytes so that Base64
        // alone can be timed on those bytes.
        jpegs.push_back(TimeMs([&] { text = TTicket::EncodeScreenShot(shot); }));
        const QByteArray jpeg = Base64DecodeBytes(text);
        base64s.push_back(TimeMs([&] { (void)Base64EncodeBytes(jpeg); }));
        QStringList lines;
        gathers.push_back(TimeMs([&] { sysInfo.GatherTextInfo(lines, true); }));
    }

    std::printf("data: %d x %d screenshot, %d rounds, medians\n", shot.width(), shot.height(),
                rounds);
    if (grabs.empty())
        std::printf("screenshot (window client area):   n/a (no X display)\n");
    else
        std::printf("screenshot (window client area):   %8.2f ms\n", Median(grabs));
    std::printf("ticket written (whole):            %8.2f ms  (%lld bytes)\n", Median(tickets),
                ticketSize);
    std::printf("  of which the screenshot's text:  %8.2f ms  (JPEG quality 100 + Base64)\n",
                Median(jpegs));
    std::printf("    of which Base64, 76-char lines:%8.2f ms\n", Median(base64s));
    std::printf("  of which system information:     %8.2f ms\n", Median(gathers));
    // The sum is printed only when grab times exist.
    if (!grabs.empty())
        std::printf("screenshot + ticket:               %8.2f ms  (goal under 50 ms)\n",
                    Median(grabs) + Median(tickets));
    return 0;
}
