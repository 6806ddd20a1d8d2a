#pragma once
#include <QWebEnginePage>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QWebEngineProfile;
class QWebEngineView;

namespace tarnholm::platform {
class PrivateOutput;
}

namespace tarnholm::browser {

// Where reports go: the launcher's end, which no engine process shares. None: nowhere.
void setReportChannel(platform::PrivateOutput* channel);
// Writes one report line to the launcher.
void report(const std::string& line);

// A page that turns the frame script's console messages into reports and trusts the test CA
// of the endpoints configuration only.
class ReportingPage : public QWebEnginePage {
    Q_OBJECT
public:
    ReportingPage(QWebEngineProfile* profile, const QString& secret, QObject* parent);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceID) override;

private:
    QString prefix;  // the opening's secret and a blank
    bool reportedAny = false;
};

// The sign-in window: title bar and close box, 1000 x 600, one browser view.
class SignInWindow : public QWidget {
    Q_OBJECT
public:
    SignInWindow(QWebEngineProfile* profile, const QString& title);
    // Builds everything but the page's address; false when something cannot be made.
    bool build();
    void navigate(const QUrl& url);
    // The launcher's close command.
    void closeFromLauncher();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Places the window's bounds, frame included, in the middle of the monitor.
    void centre();
    void keepOuterBounds();
    void pageLoaded(bool ok);
    void pageCloseRequested();

    QWebEngineProfile* profile;
    QSize monitor;
    QWebEngineView* view = nullptr;
    ReportingPage* page = nullptr;
    std::optional<std::string> caFile;
    bool gone = false;
};

}  // namespace tarnholm::browser
