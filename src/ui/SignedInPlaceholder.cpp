/*
 * Shows a plain window with the signed-in player's name in its middle and deletes it on closing.
 */
#include "ui/SignedInPlaceholder.h"

#include <QLabel>
#include <QWidget>

#include "platform/Ui.h"
#include "signin/MinecraftAuth.h"

namespace tarnholm {

void SignedInPlaceholder::open() {
    std::string name;
    // Without an instance or a player name the label stays empty.
    if (const auto auth = MinecraftAuth::getInstance()) name = auth->getPlayerName().value_or("");
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* label = new QLabel(ui::q(name));
    label->setObjectName(QStringLiteral("playerName"));
    label->setAlignment(Qt::AlignCenter);
    ui::setUpWindow(window, label, 1000, 600, QStringLiteral("Tarnholm 啟動器 v1.0.9"));
    window->show();
}

}  // namespace tarnholm
