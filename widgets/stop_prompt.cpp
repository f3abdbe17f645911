/*
 * Lets work on the window's thread be cancelled by polling: a stopRequested call creates the
 * dialog once enough time has passed, lets events through and reads the button's state. Calls
 * closer together than kPumpEveryMs skip the explicit pump, which keeps frequent asking cheap.
 * Once stopped_ is set it stays set.
 */
#include "stop_prompt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProgressDialog>

namespace pdx::widgets {

namespace {
constexpr int kPumpEveryMs = 50;
}

StopPrompt::StopPrompt(QWidget* owner, QString text) : owner_(owner), text_(std::move(text)) {
    started_.start();
}

StopPrompt::~StopPrompt() {
    // Pairs with the setOverrideCursor made along with the dialog; popping without it would take
    // off someone else's cursor.
    if (dialog_) QGuiApplication::restoreOverrideCursor();
}

bool StopPrompt::stopRequested(int64_t done, int64_t total) {
    done_ = done;
    total_ = total;
    return stopRequested();
}

bool StopPrompt::stopRequested() {
    if (stopped_) return true;
    if (!dialog_) {
        if (started_.elapsed() < kShowAfterMs) return false;
        dialog_ = std::make_unique<QProgressDialog>(text_, QStringLiteral("中止"), 0, 0, owner_);
        dialog_->setWindowTitle(QStringLiteral("実行中"));
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setMinimumDuration(0);
        // Otherwise the dialog would reset and hide itself on reaching its maximum.
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        // Over the busy cursor the window shows while a statement runs.
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        dialog_->show();
        sincePump_.start();
        QApplication::processEvents();
    } else if (sincePump_.elapsed() >= kPumpEveryMs) {
        sincePump_.restart();
        QApplication::processEvents();
    }
    if (total_ > 0) {
        dialog_->setMaximum(1000);
        // In thousandths, as the dialog takes an int: 250 of 2000 gives 125.
        dialog_->setValue(int(done_ * 1000 / total_));
    }
    stopped_ = dialog_->wasCanceled();
    return stopped_;
}

}  // namespace pdx::widgets
