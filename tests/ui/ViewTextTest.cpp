// The views as the player reads them: every text whole inside what its control paints, in the
// launcher's own pixel font.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <memory>

#include "platform/ViewLoader.h"
#include "support/QtApp.h"
#include "ui/Main.h"

using namespace tarnholm;

namespace {

// Both tests walk through this list. A LATER entry whose view is not named here would be skipped
// without a failure.
const QStringList VIEWS = {"loading-view", "home-view", "setting-view", "dialog-view"};

// Registers the font before loading, so that the view's styles can find it. A plain Controller is
// enough because only texts and fonts are looked at. Gives null if the view cannot be loaded.
std::unique_ptr<QWidget> loadView(const QString& name) {
    test::qtApp();
    Main::registerFont();
    std::unique_ptr<QWidget> root(
        platform::ViewLoader::load(name, [] { return new platform::Controller(); }));
    if (root) root->ensurePolished();
    return root;
}

// The area a label or button paints its text into, and the box the text takes there.
struct Fit {
    // Both rectangles are in the widget's own coordinates, so contains() can compare them
    // directly.
    QRect area;
    QRect text;
};

// Takes the text as an argument instead of reading it from the widget, so texts that are set later
// can be measured without changing the view. w must be a QLabel or a QPushButton.
Fit fitOf(QWidget* w, const QString& text) {
    w->ensurePolished();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // contentsRect() still includes the label's margin, so it is taken off on all four sides.
        const int m = label->margin();
        const QRect area = label->contentsRect().adjusted(m, m, -m, -m);
        int flags = static_cast<int>(label->alignment());
        // Without this flag a wrapping label's text would be measured as one long line and seem
        // too wide.
        if (label->wordWrap()) flags |= Qt::TextWordWrap;
        // The area guides wrapping and alignment but does not clip: a text that is too big gives a
        // box reaching beyond it, which is what the test detects.
        return {area, QFontMetrics(label->font()).boundingRect(area, flags, text)};
    }
    auto* button = qobject_cast<QPushButton*>(w);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    // The style is asked for the contents rectangle, so borders and padding are already taken off.
    const QRect area =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    return {area, QFontMetrics(button->font()).boundingRect(area, Qt::AlignCenter, text)};
}

// The three strings go in with a single arg() call, so none of them is searched for the place
// markers of the others.
QString describe(const QString& view, QWidget* w, const QString& text, const Fit& fit) {
    return QStringLiteral("%1 / %2 \"%3\": text %4,%5 %6x%7 in area %8,%9 %10x%11")
        .arg(view, w->objectName(), text)
        .arg(fit.text.x())
        .arg(fit.text.y())
        .arg(fit.text.width())
        .arg(fit.text.height())
        .arg(fit.area.x())
        .arg(fit.area.y())
        .arg(fit.area.width())
        .arg(fit.area.height());
}

// Texts that the windows put into their named controls after the view is loaded.
struct LaterTexts {
    QString view;
    QString control;
    QStringList texts;
};

// Where a value varies, a long one is listed too: 更新中 100% beside 0%, a 16-letter user name, 1000
// / 1000 players.
const LaterTexts LATER[] = {
    {"loading-view", "labelMessage", {"加載中", "啟動器更新中", "登錄中"}},
    {"home-view", "btnStart", {"更新中 0%", "更新中 100%", "開始遊戲", "啟動中"}},
    {"home-view", "currentVersion", {"未下載", "1.20.1-tarnholm.3"}},
    {"home-view", "latestVersion", {"1.20.1-tarnholm.3"}},
    {"home-view", "launcherVersion", {"1.0.9"}},
    {"home-view", "username", {"Tarnholmer", "ABCDEFGHIJKLMNOP"}},
    {"home-view", "serverIp", {"play.tarnholm.example"}},
    {"home-view", "serverStatus", {"檢查中", "在線", "離線"}},
    {"home-view", "serverPlayers", {"? / ?", "7 / 50", "1000 / 1000"}},
    {"dialog-view", "dTitle", {"錯誤"}},
    {"dialog-view", "button", {"退出", "確認"}},
    {"dialog-view",
     "dContent",
     {"獲取版本信息失敗。", "更新時發生錯誤，請重啓啓動器嘗試或到官網下載最新版本。",
      "啓動設置配置錯誤，請嘗試修復遊戲或聯絡管理員。",
      "無法與下載伺服器建立連接，請重試或聯繫管理員。[U5]",
      "無法與驗證伺服器連接，請重試或聯繫管理員。"}},
};

}  // namespace

TEST(ViewText, EveryTextFitsWhatItsControlPaints) {
    for (const QString& view : VIEWS) {
        const auto root = loadView(view);
        ASSERT_TRUE(root) << view.toStdString();
        int checked = 0;
        auto check = [&](QWidget* w, const QString& text) {
            // Empty texts are not counted, so a view passes the final check only if some real text
            // was measured.
            if (text.isEmpty()) return;
            const Fit fit = fitOf(w, text);
            EXPECT_TRUE(fit.area.contains(fit.text)) << describe(view, w, text, fit).toStdString();
            ++checked;
        };
        for (QLabel* label : root->findChildren<QLabel*>()) check(label, label->text());
        for (QPushButton* button : root->findChildren<QPushButton*>())
            check(button, button->text());
        for (const LaterTexts& later : LATER) {
            if (later.view != view) continue;
            auto* w = root->findChild<QWidget*>(later.control);
            // A renamed control has to fail here, otherwise its later texts would silently go
            // unchecked.
            ASSERT_NE(w, nullptr) << (view + " / " + later.control).toStdString();
            for (const QString& text : later.texts) check(w, text);
        }
        EXPECT_GT(checked, 0) << view.toStdString();
    }
}

TEST(ViewText, ChineseAndLatinClassesResolveToThePixelFont) {
    for (const QString& view : VIEWS) {
        const auto root = loadView(view);
        ASSERT_TRUE(root) << view.toStdString();
        int classed = 0;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            const QStringList classes = w->property("styleClass").toStringList();
            if (!classes.contains("zh") && !classes.contains("en")) continue;
            // Fonts from a style sheet are applied when a widget is polished, and these widgets
            // have never been shown.
            w->ensurePolished();
            // QFontInfo tells which font was really matched; the family of the QFont itself would
            // repeat the requested name even if that font were missing.
            EXPECT_EQ(QFontInfo(w->font()).family(), "Fusion Pixel 12px Monospaced zh_hant")
                << (view + " / " + w->objectName() + " " + classes.join(',')).toStdString();
            ++classed;
        }
        // Guards against passing without having looked at a single widget.
        EXPECT_GT(classed, 0) << view.toStdString();
    }
}
