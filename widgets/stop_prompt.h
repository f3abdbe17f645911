#pragma once
// A statement runs on the window's thread, so while it runs nothing of the window moves. The
// statement asks its StopPrompt now and then whether to stop. Past a second, the prompt shows a
// small modal window that says what runs, with 「中止」, and lets events through while it is
// up, so that the window is drawn again and the button can be pressed; being modal, it lets no
// other handler of the window start meanwhile. The normal cursor is shown over it.
#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <memory>

class QProgressDialog;
class QWidget;

namespace pdx::widgets {

class StopPrompt {
public:
    StopPrompt(QWidget* owner, QString text);
    ~StopPrompt();
    StopPrompt(const StopPrompt&) = delete;
    StopPrompt& operator=(const StopPrompt&) = delete;

    // Asked by the running work: true once 「中止」 has been pressed.
    bool stopRequested();
    // The same, for work that knows how far it is: the window shows a bar of `done` in `total`.
    bool stopRequested(int64_t done, int64_t total);
    // Whether 「中止」 has been pressed, without asking anything of the window.
    bool stopped() const { return stopped_; }

    static constexpr int kShowAfterMs = 1000;

private:
    QWidget* owner_;
    QString text_;
    QElapsedTimer started_;
    QElapsedTimer sincePump_;
    std::unique_ptr<QProgressDialog> dialog_;
    bool stopped_ = false;
    int64_t done_ = 0, total_ = 0;  // 0 in 0: no bar, only that something runs
};

}  // namespace pdx::widgets
