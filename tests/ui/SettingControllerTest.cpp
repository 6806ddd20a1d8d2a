/*
 * Drives the settings dialog in the test process and compares three places: the text in its
 * fields, the shared store and the file on disk. Opening fills the fields from the store, Save
 * copies them to the store and writes the file, and Cancel leaves both as they were. The launcher
 * folder has to be set before a store is built, because the store gets no path of its own. Browse
 * blocks in the file chooser's event loop, so a timer started beforehand operates the chooser.
 */
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "platform/Ui.h"
#include "services/DataFile.h"
#include "support/QtApp.h"
#include "support/TestDirs.h"
#include "ui/Main.h"
#include "ui/SettingController.h"

using namespace tarnholm;
namespace fs = std::filesystem;

namespace {

struct SettingFixture : ::testing::Test {
    std::unique_ptr<test::TempDir> launcherDir;
    std::shared_ptr<DataFile> store;

    void SetUp() override {
        test::qtApp();
        launcherDir = std::make_unique<test::TempDir>("launcher");
        // Comes before the DataFile, which is built without a path and so depends on this folder.
        // A new folder for each test means that the store starts empty.
        Main::localPath = launcherDir->windows();
        store = std::make_shared<DataFile>();
        DataFile::setInstance(store);
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        test::pumpFor(std::chrono::milliseconds(20));
    }
    fs::path settingsFile() const { return launcherDir->path() / "data"; }

    // Gives null both when no dialog is open and when there are several. field() and button() use
    // the result unchecked, so they may be called only while exactly one is open.
    static QWidget* dialog() {
        const auto open = test::windowsTitled(QStringLiteral("設置"));
        return open.size() == 1 ? open.front() : nullptr;
    }
    static QLineEdit* field(const char* name) { return dialog()->findChild<QLineEdit*>(name); }
    // Finds a button by its visible text and gives null when none carries it.
    static QPushButton* button(const QString& text) {
        for (QPushButton* b : dialog()->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Browse runs the chooser's own event loop: act on the chooser from inside it.
    static void browse(const std::function<void(QFileDialog*)>& act) {
        // Has to be running before the click, which does not return until the chooser is closed.
        // Every 20 ms it looks for a visible chooser and does nothing if there is none yet.
        auto* timer = new QTimer();
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* chooser = qobject_cast<QFileDialog*>(w);
                if (chooser != nullptr && chooser->isVisible()) {
                    // Stopped before acting, so that events handled inside act cannot fire it a
                    // second time. Deletion is deferred because this code runs within the timer's
                    // own signal.
                    timer->stop();
                    timer->deleteLater();
                    act(chooser);
                    return;
                }
            }
        });
        timer->start(20);
        button(QStringLiteral("瀏覽"))->click();
    }
};

}  // namespace

TEST_F(SettingFixture, OpensCentredWithTheStoredValues) {
    store->set("java_path", "/opt/jdk/bin/javaw.exe");
    store->set("max_ram", "4096");
    SettingController::open();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->size(), QSize(500, 230));
    EXPECT_EQ(dialog()->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(dialog()->windowFlags() & Qt::FramelessWindowHint);
    const QRect bounds = QGuiApplication::primaryScreen()->availableGeometry();
    // On a free area of 1920 x 1080 this gives (710, 425).
    EXPECT_EQ(dialog()->pos(), QPoint((bounds.width() - 500) / 2, (bounds.height() - 230) / 2));
    EXPECT_EQ(field("javaPath")->text(), QStringLiteral("/opt/jdk/bin/javaw.exe"));
    EXPECT_EQ(field("maxRam")->text(), QStringLiteral("4096"));
}

TEST_F(SettingFixture, SaveStoresBothTextsAsTypedAndWritesTheFile) {
    SettingController::open();
    // The blanks at both ends and the unit in the memory text are deliberate: the values must come
    // back unchanged, neither trimmed nor checked as a number.
    field("javaPath")->setText(QStringLiteral(" C:/Program Files/Java/bin/javaw.exe "));
    field("maxRam")->setText(QStringLiteral(" 4096 MB"));
    button(QStringLiteral("保存"))->click();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(store->getValue("java_path"), " C:/Program Files/Java/bin/javaw.exe ");
    EXPECT_EQ(store->getValue("max_ram"), " 4096 MB");
    // A second store, built after the save, gets its values from the file, so this shows that they
    // reached the disk and not just the shared store.
    DataFile fromDisk;
    EXPECT_EQ(fromDisk.getValue("java_path"), " C:/Program Files/Java/bin/javaw.exe ");
    EXPECT_EQ(fromDisk.getValue("max_ram"), " 4096 MB");

    // Unchanged values are written all the same.
    fs::remove(settingsFile());
    SettingController::open();
    button(QStringLiteral("保存"))->click();
    EXPECT_TRUE(fs::exists(settingsFile()));
    EXPECT_EQ(DataFile().getValue("max_ram"), " 4096 MB");
}

TEST_F(SettingFixture, CancelDropsTheEdits) {
    // Saved and not just set, so that there is a file whose bytes can be compared after Cancel.
    store->setAndSave("max_ram", "2048");
    const std::string before = test::readFile(settingsFile());
    SettingController::open();
    field("maxRam")->setText(QStringLiteral("abc"));
    field("javaPath")->setText(QStringLiteral("/somewhere/java"));
    button(QStringLiteral("取消"))->click();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(store->getValue("max_ram"), "2048");
    // This key was never stored, so an empty value shows that the typed path was dropped.
    EXPECT_EQ(store->getValue("java_path"), "");
    EXPECT_EQ(test::readFile(settingsFile()), before);
}

TEST_F(SettingFixture, BrowseTakesAnExistingFileAndACancelledChooserEmptiesThePath) {
    test::TempDir java("jdk");
    const fs::path javaw = java.path() / "bin" / "javaw.exe";
    // The chooser accepts only a file that exists; its content does not matter here, so it is left
    // empty.
    test::writeFile(javaw, "");
    store->set("java_path", "/earlier/java.exe");
    SettingController::open();

    QString title;
    QStringList filters;
    browse([&](QFileDialog* chooser) {
        // Copied out while the chooser is open, since it may be gone once browse() returns.
        title = chooser->windowTitle();
        filters = chooser->nameFilters();
        // As a player types it: selectFile leaves a focused name field alone.
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(javaw.string()));
        // QFileDialog makes accept() protected, so it is called by name through the meta-object,
        // where it is still a slot.
        QMetaObject::invokeMethod(chooser, "accept");
    });
    EXPECT_EQ(title, QStringLiteral("選擇 Java (一般選擇 javaw.exe 即可)"));
    ASSERT_EQ(filters.size(), 1);
    EXPECT_TRUE(filters.front().startsWith(QStringLiteral("Java Executable (java.exe javaw.exe")));
    EXPECT_EQ(field("javaPath")->text(), QString::fromStdString(javaw.string()));

    // Cancelling the chooser empties the field instead of keeping the path just chosen. Only the
    // field changes; the store waits for Save.
    browse([](QFileDialog* chooser) { chooser->reject(); });
    EXPECT_EQ(field("javaPath")->text(), QString());

    // Cancel keeps what was stored before the dialog opened.
    button(QStringLiteral("取消"))->click();
    EXPECT_EQ(store->getValue("java_path"), "/earlier/java.exe");

    // The new dialog starts again from "/earlier/java.exe". The cancelled chooser empties the
    // field, and Save then replaces the stored path with the empty text.
    SettingController::open();
    browse([](QFileDialog* chooser) { chooser->reject(); });
    button(QStringLiteral("保存"))->click();
    EXPECT_EQ(store->getValue("java_path"), "");
}
