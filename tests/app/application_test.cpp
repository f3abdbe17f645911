// The application object: an exception thrown while an event is handled, anywhere below the
// window's handlers, is shown in the default error box and the event loop goes on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <stdexcept>

#include "app/error_box.h"
#include "application_dialogs.h"

namespace {

const QEvent::Type kFailing = QEvent::Type(QEvent::User + 1);
const QEvent::Type kPlain = QEvent::Type(QEvent::User + 2);

class Receiver : public QObject {
public:
    int handled = 0;
    bool event(QEvent* e) override {
        if (e->type() == kFailing) throw std::runtime_error("セルの値を書き込めません");
        if (e->type() == kPlain) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

TEST(Application, ExceptionFromAnEventIsShownAndTheLoopGoesOn) {
    apptest::ScriptedDialogs& dialogs = apptest::applicationDialogs();
    dialogs.errors.clear();
    Receiver receiver;
    QCoreApplication::postEvent(&receiver, new QEvent(kFailing));
    QCoreApplication::postEvent(&receiver, new QEvent(kPlain));
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].caption, pdx::app::applicationTitle());
    EXPECT_EQ(dialogs.errors[0].text, "セルの値を書き込めません.");
    EXPECT_EQ(receiver.handled, 1);
}

}  // namespace
