#pragma once
#include <QFileDialog>
#include <QLineEdit>
#include <QWidget>
#include <memory>

#include "platform/ViewLoader.h"

namespace tarnholm {

class DataFile;

// The settings dialog: the Java runtime and the game's memory.
class SettingController : public platform::Controller {
    Q_OBJECT
    Q_PROPERTY(QWidget* settingPane MEMBER settingPane)
    Q_PROPERTY(QLineEdit* javaPath MEMBER javaPath)
    Q_PROPERTY(QLineEdit* maxRam MEMBER maxRam)
public:
    SettingController();
    ~SettingController() override;

    // User-interface thread. Shows a new dialog and returns at once.
    static void open();

    void initialize() override;

protected slots:
    void onButtonBrowseClick();
    void onButtonSaveClick();
    void onButtonCloseClick();

private:
    void close();

    const std::shared_ptr<DataFile> dataFile;
    const std::unique_ptr<QFileDialog> fileChooser;
    QWidget* settingPane = nullptr;
    QLineEdit* javaPath = nullptr;
    QLineEdit* maxRam = nullptr;
};

}  // namespace tarnholm
