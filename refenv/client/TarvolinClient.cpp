// The demo client "Tarvolin". It shows a window with one button per
// scenario; the environment variable TARVOLIN_DEMO_SCENARIO names steps
// (separated by commas) that run once the window is shown, for example
// "wait:300,caught,quit"; "until:PATH" keeps the event loop running until
// the file PATH exists; "colour:NAME" covers the window in a colour (a name
// or #RRGGBB), so that a screenshot shows when it was taken. On start it asks the starter over the
// credential pipe for the login it runs under and shows the environment and the user (never the
// password), also in its window title.
#include "DemoScenarios.h"
#include "Platform/Pipe/PipeClient.h"
#include "Platform/Pipe/PipePath.h"

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

// The cover fills the whole window in one colour.
void Cover(QWidget* cover, const QString& colour) {
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, QColor(colour));
    cover->setPalette(palette);
    cover->setAutoFillBackground(true);
    cover->setGeometry(cover->parentWidget()->rect());
    cover->show();
    cover->raise();
    cover->repaint();
}

void RunSteps(QStringList steps, QWidget* cover) {
    while (!steps.isEmpty()) {
        const QString step = steps.takeFirst().trimmed();
        if (step.isEmpty())
            continue;
        if (step == QLatin1String("quit")) {
            QApplication::quit();
            return;
        }
        if (step.startsWith(QLatin1String("wait:"))) {
            QTimer::singleShot(step.mid(5).toInt(), [steps, cover] { RunSteps(steps, cover); });
            return;
        }
        if (step.startsWith(QLatin1String("until:"))) {
            const QString path = step.mid(6);
            if (!QFileInfo::exists(path)) {
                steps.prepend(step);
                QTimer::singleShot(100, [steps, cover] { RunSteps(steps, cover); });
                return;
            }
            continue;
        }
        if (step.startsWith(QLatin1String("colour:"))) {
            Cover(cover, step.mid(7));
            continue;
        }
        if (!RunDemoStep(step.toStdString()))
            std::fprintf(stderr, "Ismeretlen lépés: %s\n", qPrintable(step));
    }
}

QString FromUtf16Le(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(static_cast<uchar>(bytes[i]) |
                                                (static_cast<uchar>(bytes[i + 1]) << 8))));
    return text;
}

QByteArray ToUtf16Le(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// Asks the starter for the credentials; the text to show.
QString AskCredentials() {
    TPipeClient client;
    if (!client.Connect(PipePathOf(QStringLiteral("TARVOLIN"))))
        return QStringLiteral("Nem fut indítópult: %1").arg(client.LastError());
    QByteArray reply;
    if (!client.Request(ToUtf16Le(QStringLiteral("RequestCredentials")), reply, 3000))
        return QStringLiteral("Az indítópult nem adott bejelentkezési adatokat: %1")
            .arg(client.LastError());
    QString environment;
    QString user;
    for (const QString& line : FromUtf16Le(reply).split(QStringLiteral("\r\n"))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.left(equals) == QLatin1String("Environment"))
            environment = line.mid(equals + 1);
        else if (line.left(equals) == QLatin1String("UserName"))
            user = line.mid(equals + 1);
    }
    return QStringLiteral("Környezet: %1, felhasználó: %2").arg(environment, user);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tarvolin"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Tarvolin demó kliens"), &window));
    const char* const buttons[][2] = {
        {"Elkapott hiba", "caught"}, {"Kezeletlen hiba", "uncaught"},
        {"Null mutató", "null"},     {"Nullával osztás", "divzero"},
        {"Szálak", "threads"},       {"Könyvtár betöltése", "library"},
        {"Debug üzenet", "debug"},
    };
    for (const auto& button : buttons) {
        auto* push = new QPushButton(QString::fromUtf8(button[0]), &window);
        const std::string step = button[1];
        QObject::connect(push, &QPushButton::clicked, [step] { RunDemoStep(step); });
        layout->addWidget(push);
    }
    auto* credentials = new QLabel(QStringLiteral("Bejelentkezési adatok kérése..."), &window);
    credentials->setObjectName(QStringLiteral("CredentialsLabel"));
    layout->addWidget(credentials);
    window.resize(320, 320);
    window.show();
    // The request waits for the starter on a thread of its own; the answer is
    // shown (and written to standard error) on the main thread.
    std::thread asking([credentials, &window] {
        const QString text = AskCredentials();
        QMetaObject::invokeMethod(credentials, [credentials, &window, text] {
            credentials->setText(text);
            window.setWindowTitle(QStringLiteral("Tarvolin - %1").arg(text));
            std::fprintf(stderr, "%s\n", qPrintable(text));
        });
    });
    struct TJoin {
        std::thread& Thread;
        ~TJoin() { Thread.join(); }
    } join{asking};
    auto* cover = new QWidget(&window);
    cover->hide();
    const QString scenario = qEnvironmentVariable("TARVOLIN_DEMO_SCENARIO");
    if (!scenario.isEmpty())
        QTimer::singleShot(
            0, [scenario, cover] { RunSteps(scenario.split(QLatin1Char(',')), cover); });
    return app.exec();
}
