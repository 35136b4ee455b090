/*
 * Wraps a maker in an icon engine so that no picture is made until the icon is first painted,
 * measured or named. Every query goes through Icon(), which runs the maker once and keeps its icon
 * in state shared through a shared pointer. Clones copy only that pointer, so all copies of the
 * icon share one made icon.
 */
#include "Common/Images/Ui/DeferredIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <memory>

namespace {

// Copies of the icon share the one made icon, so it is made once.
class TDeferredIconEngine : public QIconEngine {
public:
    explicit TDeferredIconEngine(std::function<QIcon()> maker)
        : FState(std::make_shared<TState>()) {
        FState->Maker = std::move(maker);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return Icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    QString iconName() override { return Icon().name(); }
    bool isNull() override { return Icon().isNull(); }
    QString key() const override { return QStringLiteral("TDeferredIconEngine"); }
    // The default copy constructor copies only the shared pointer, so an icon made from a clone
    // sees the picture made through any other copy.
    QIconEngine* clone() const override { return new TDeferredIconEngine(*this); }

private:
    struct TState {
        std::function<QIcon()> Maker;
        QIcon Icon;
    };

    TDeferredIconEngine(const TDeferredIconEngine&) = default;

    const QIcon& Icon() {
        if (FState->Maker) {
            // Taken out first: a maker that throws is not run again.
            const std::function<QIcon()> maker = std::move(FState->Maker);
            // A moved-from std::function is not sure to be empty, and the test above depends on it
            // being empty. Clearing it also means a call that reaches Icon() again while the maker
            // runs gets the still-empty icon instead of running the maker a second time.
            FState->Maker = nullptr;
            FState->Icon = maker();
        }
        return FState->Icon;
    }

    std::shared_ptr<TState> FState;
};

} // namespace

QIcon DeferredIcon(std::function<QIcon()> maker) {
    return QIcon(new TDeferredIconEngine(std::move(maker)));
}
