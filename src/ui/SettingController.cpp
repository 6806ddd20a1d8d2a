/*
 * Lets the player edit the Java path and the memory setting. The fields are filled from DataFile
 * when the view loads, and edits stay in them until Save writes both back; Close drops them. The
 * file chooser is owned by the controller and lent to the dialog's window only while the player is
 * choosing.
 */
#include "ui/SettingController.h"

#include <QDir>
#include <QFileInfo>

#include "platform/Ui.h"
#include "services/DataFile.h"

namespace tarnholm {

SettingController::SettingController()
    : dataFile(DataFile::getInstance()), fileChooser(std::make_unique<QFileDialog>()) {}

SettingController::~SettingController() = default;

void SettingController::open() {
    QWidget* root = platform::ViewLoader::load<SettingController>(QStringLiteral("setting-view"));
    if (root == nullptr) return;
    auto* window = new QWidget();
    // Each opening is a new dialog; a closed one is not reused.
    window->setAttribute(Qt::WA_DeleteOnClose);
    platform::setUpWindow(window, root, 500, 230, QStringLiteral("設置"));
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
}

void SettingController::initialize() {
    fileChooser->setWindowTitle(QStringLiteral("選擇 Java (一般選擇 javaw.exe 即可)"));
    fileChooser->setFileMode(QFileDialog::ExistingFile);
    fileChooser->setAcceptMode(QFileDialog::AcceptOpen);
#ifdef Q_OS_WIN
    fileChooser->setNameFilter(QStringLiteral("Java Executable (java.exe javaw.exe)"));
#else
    // Here the runtime is called plain "java", which Play accepts too.
    fileChooser->setNameFilter(QStringLiteral("Java Executable (java.exe javaw.exe java)"));
    // The toolkit's own chooser everywhere but Windows: the same on every desktop.
    fileChooser->setOption(QFileDialog::DontUseNativeDialog);
#endif
    javaPath->setText(platform::q(dataFile->getValue(DataFile::JAVA_PATH).value_or("")));
    maxRam->setText(platform::q(dataFile->getValue(DataFile::MAX_RAM).value_or("")));
}

void SettingController::onButtonBrowseClick() {
    QWidget* window = settingPane->window();
    // The parent makes the chooser block just this window. Passing the flags keeps it a window of
    // its own, since setParent without them would make it a plain child widget.
    fileChooser->setParent(window, fileChooser->windowFlags());
    fileChooser->setWindowModality(Qt::WindowModal);
    QString chosen;
    if (fileChooser->exec() == QDialog::Accepted && !fileChooser->selectedFiles().isEmpty())
        chosen = fileChooser->selectedFiles().constFirst();
    // Taken back from the window, which would otherwise delete the chooser along with its children
    // although fileChooser owns it.
    fileChooser->setParent(nullptr, fileChooser->windowFlags());
    // A cancelled choice or a file that does not exist empties the field; the stored path changes
    // only on Save.
    if (!chosen.isEmpty() && QFileInfo::exists(chosen))
        javaPath->setText(QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath()));
    else
        javaPath->setText(QString());
}

void SettingController::onButtonSaveClick() {
    // Neither text is checked here; Play tests the Java path when it is clicked.
    dataFile->set(DataFile::JAVA_PATH, platform::s(javaPath->text()));
    dataFile->set(DataFile::MAX_RAM, platform::s(maxRam->text()));
    dataFile->save();
    close();
}

void SettingController::onButtonCloseClick() {
    close();
}

void SettingController::close() {
    if (settingPane != nullptr) settingPane->window()->close();
}

}  // namespace tarnholm
