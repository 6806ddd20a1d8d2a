#pragma once
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/ViewLoader.h"

namespace tarnholm {

// The loading window and the start-up sequence that its loading worker runs.
class LoadingController : public platform::Controller {
    Q_OBJECT
    Q_PROPERTY(QLabel* labelMessage MEMBER labelMessage)
public:
    LoadingController() = default;

    // User-interface thread. Makes window the loading window and shows it.
    static void open(QWidget* window);
    // A new window as the loading window (Log-out).
    static void open();
    // Closes the loading window, if one is open.
    static void close();
    // What a successful sign-in leads to: opens the main window and closes the loading window.
    // User-interface thread.
    static void openHome();

    void initialize() override;

    // Unpacks the archive file into the destination folder (both Windows path texts).
    // Throws TarnholmError, with the cause attached, on any failure.
    static void unzipFile(const std::string& archive, const std::string& destination);

    static QWidget* currentStage() { return loadingStage; }

public slots:
    void onButtonCloseClick();

private:
    // The loading worker's body; label is the status line to report to.
    static void startUpSequence(QPointer<QLabel> label);
    // The second half of the sequence when no self-update is due; runs on the loading worker
    // and throws on any failure.
    static void startUpHandOver(const nlohmann::ordered_json& manifest, QPointer<QLabel> label);
    // The self-update thread's body; never returns to the loading worker.
    static void selfUpdate(const nlohmann::ordered_json& manifest);
    // Queues a text for the status line.
    static void showMessage(QPointer<QLabel> label, const QString& text);

    static QPointer<QWidget> loadingStage;
    QLabel* labelMessage = nullptr;
};

}  // namespace tarnholm
