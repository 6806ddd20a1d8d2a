/*
 * Loads views into a controller and opens message dialogs, then drives the real widgets with
 * synthetic mouse events and compares counters, properties and texts. The ViewLoader tests share a
 * probe controller whose slots count their calls. The Dialog tests open windows through static
 * functions and fetch the newest one through currentStage(), while an exit hook counts exit
 * requests. That hook refers to a counter local to the test, so it is cleared on the test's last
 * line. Dialogs are closed as well, so that none stays on screen for the next test.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "platform/Ui.h"
#include "platform/ViewLoader.h"
#include "services/DialogController.h"
#include "support/QtApp.h"

using namespace tarnholm;

// The MEMBER properties make the three pointers settable by name through Qt's meta-object system,
// and the slots make the handlers callable by name. Because Q_OBJECT stands in a .cpp file, the
// generated ViewLoaderTest.moc has to be included at the end.
class ProbeController : public platform::Controller {
    Q_OBJECT
    Q_PROPERTY(QPushButton* button MEMBER button)
    Q_PROPERTY(QLabel* picture MEMBER picture)
    Q_PROPERTY(QLabel* strip MEMBER strip)
public:
    // Counts constructions over the whole process, so a test has to compare it with a value taken
    // beforehand, not with zero.
    static inline int made = 0;
    ProbeController() { ++made; }
    QPushButton* button = nullptr;
    QLabel* picture = nullptr;
    QLabel* strip = nullptr;
    // Recorded inside initialize(), since after load() has returned nobody could tell whether the
    // pointers were set before or after that call.
    bool boundAtInitialize = false;
    int presses = 0, pictureClicks = 0, stripPresses = 0, stripDrags = 0;
    QPoint lastDrag;
    void initialize() override { boundAtInitialize = button != nullptr && picture != nullptr; }
public slots:
    void onButtonPressClick() { ++presses; }
    void onPictureClick() { ++pictureClicks; }
    void onStripPressed(QMouseEvent*) { ++stripPresses; }
    void onStripDragged(QMouseEvent* e) {
        ++stripDrags;
        lastDrag = e->position().toPoint();
    }
};

TEST(ViewLoader, BindsNamedWidgetsBeforeInitializeAndConnectsHandlers) {
    test::qtApp();
    ProbeController* c = nullptr;
    // The unique_ptr takes over the returned root. The controller goes with it, so c must not be
    // deleted here or used once root is gone.
    std::unique_ptr<QWidget> root(platform::ViewLoader::load<ProbeController>("probe-view", &c));
    ASSERT_TRUE(root);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->boundAtInitialize);
    EXPECT_EQ(c->parent(), root.get());  // the view owns its controller
    root->show();
    // show() only asks for the window; the wait makes sure it is on screen before mouse events are
    // sent to its children.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));

    QTest::mouseClick(c->button, Qt::LeftButton);
    EXPECT_EQ(c->presses, 1);
    QTest::mouseClick(c->picture, Qt::LeftButton);
    EXPECT_EQ(c->pictureClicks, 1);
    // A press that leaves the image before release is no click.
    QTest::mousePress(c->picture, Qt::LeftButton);
    // A label's own coordinates start at 0,0, so -5,-5 lies outside it. The count stays at 1 from
    // the full click before.
    QTest::mouseRelease(c->picture, Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_EQ(c->pictureClicks, 1);

    QTest::mousePress(c->strip, Qt::LeftButton, {}, QPoint(5, 5));
    // Built by hand to mark a drag: a move is caused by no button, hence NoButton, while the set
    // of held buttons contains the left one.
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 7), c->strip->mapToGlobal(QPointF(30, 7)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the event may live on the stack and the counters
    // can be read at once.
    QApplication::sendEvent(c->strip, &move);
    EXPECT_EQ(c->stripPresses, 1);
    EXPECT_EQ(c->stripDrags, 1);
    EXPECT_EQ(c->lastDrag, QPoint(30, 7));
}

TEST(ViewLoader, StyleClassesImagesAndSheets) {
    test::qtApp();
    ProbeController* c = nullptr;
    std::unique_ptr<QWidget> root(platform::ViewLoader::load<ProbeController>("probe-view", &c));
    ASSERT_TRUE(root);
    EXPECT_EQ(c->button->property("styleClass").toStringList(), (QStringList{"a", "zh"}));
    // 100 x 20 fitted into 50 x 40 with its aspect ratio: 50 x 10.
    ASSERT_FALSE(c->picture->pixmap().isNull());
    EXPECT_EQ(c->picture->pixmap().size(), QSize(50, 10));
    // The label takes the size of the scaled picture, not that of the 50 x 40 box.
    EXPECT_EQ(c->picture->size(), QSize(50, 10));
    // url() in a sheet is resolved relative to the sheet.
    EXPECT_TRUE(root->styleSheet().contains(":/images/wide.png"))
        << root->styleSheet().toStdString();
    // Labels never read their text as markup.
    auto* plain = root->findChild<QLabel*>("notBound");
    // ProbeController has no property of this name, so the label is looked up by its object name.
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
}

TEST(ViewLoader, MissingViewGivesNothingAndMakesNoController) {
    test::qtApp();
    const int before = ProbeController::made;
    EXPECT_EQ(platform::ViewLoader::load<ProbeController>("no-such-view"), nullptr);
    EXPECT_EQ(ProbeController::made, before);
}

namespace {
// A missing label gives an empty string, so the caller's comparison fails with a readable message
// instead of a null access.
QString labelText(QWidget* window, const char* name) {
    auto* l = window->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}
// Searches below the given window only, so with two dialogs open each one yields its own button.
QPushButton* dialogButton(QWidget* window) {
    return window->findChild<QPushButton*>("button");
}
}  // namespace

// The last argument of open() picks the button: false gives 確認, which only closes the dialog, and
// true gives 退出, which calls the exit hook.
TEST(Dialog, ShowsTextsPlacementAndButtonByFlag) {
    test::qtApp();
    int exits = 0;
    platform::setExitHookForTesting([&] { ++exits; });
    DialogController::open("錯誤", "請先設置 Java 位置。", false);
    QWidget* w = DialogController::currentStage();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "錯誤");
    EXPECT_EQ(w->size(), QSize(500, 230));
    EXPECT_EQ(w->pos(), platform::centredPosition(500, 230));
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(labelText(w, "dTitle"), "錯誤");
    EXPECT_EQ(labelText(w, "dContent"), "請先設置 Java 位置。");
    EXPECT_EQ(dialogButton(w)->text(), "確認");
    QTest::mouseClick(dialogButton(w), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return !w || !w->isVisible(); }));
    EXPECT_EQ(exits, 0);

    DialogController::open("錯誤", "獲取版本信息失敗。", true);
    QWidget* x = DialogController::currentStage();
    EXPECT_EQ(dialogButton(x)->text(), "退出");
    QTest::mouseClick(dialogButton(x), Qt::LeftButton);
    EXPECT_EQ(exits, 1);
    // The hook merely counts, so the program runs on after 退出 and the dialog has to be closed
    // here.
    x->close();
    platform::setExitHookForTesting(nullptr);
}

TEST(Dialog, AnyButtonActsOnTheNewestDialog) {
    test::qtApp();
    int exits = 0;
    platform::setExitHookForTesting([&] { ++exits; });
    DialogController::open("錯誤", "first", true);
    // A QPointer turns null when its widget is deleted, so the checks below can tell a deleted
    // window from a hidden one.
    QPointer<QWidget> first = DialogController::currentStage();
    DialogController::open("錯誤", "second", false);
    QPointer<QWidget> second = DialogController::currentStage();
    ASSERT_NE(first, second);
    // Each keeps its own texts on screen...
    EXPECT_EQ(labelText(first, "dContent"), "first");
    EXPECT_EQ(dialogButton(first)->text(), "退出");
    EXPECT_EQ(labelText(second, "dContent"), "second");
    // ...but the first one's button follows the newest flag and closes the newest window.
    QTest::mouseClick(dialogButton(first), Qt::LeftButton);
    // The first dialog's button reads 退出, yet no exit is counted, because the flag of the second
    // dialog was false.
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(test::waitUntil([&] { return !second || !second->isVisible(); }));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    first->close();
    platform::setExitHookForTesting(nullptr);
}

TEST(Dialog, DoesNotBlockItsCaller) {
    test::qtApp();
    bool after = false;
    DialogController::open("錯誤", "x", false);
    // A dialog run with its own nested event loop would not let control get here until it was
    // closed.
    after = true;  // reached while the dialog is still on screen
    EXPECT_TRUE(after);
    EXPECT_TRUE(DialogController::currentStage()->isVisible());
    DialogController::currentStage()->close();
}

#include "ViewLoaderTest.moc"
