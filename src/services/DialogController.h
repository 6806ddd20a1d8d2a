#pragma once
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <string>

#include "platform/ViewLoader.h"

namespace tarnholm {

// The message dialog: the one way every part of the launcher shows an error.
class DialogController : public platform::Controller {
    Q_OBJECT
    Q_PROPERTY(QPushButton* button MEMBER button)
    Q_PROPERTY(QLabel* dTitle MEMBER dTitle)
    Q_PROPERTY(QLabel* dContent MEMBER dContent)
public:
    DialogController() = default;

    // User-interface thread only. Shows a new dialog and returns at once.
    static void open(const std::string& title, const std::string& content, bool forceExit);
    // From any thread: queues open("錯誤", content, forceExit) on the user-interface thread.
    static void openLater(const std::string& content, bool forceExit);

    void initialize() override;

    // Tests read the newest dialog's state and window.
    static QWidget* currentStage() { return stage; }
    static bool currentForceExit() { return forceExit; }

public slots:
    void onButtonClick();

protected:
    QPushButton* button = nullptr;
    QLabel* dTitle = nullptr;
    QLabel* dContent = nullptr;

private:
    static std::string title;
    static std::string content;
    static bool forceExit;
    static QPointer<QWidget> stage;
};

}  // namespace tarnholm
