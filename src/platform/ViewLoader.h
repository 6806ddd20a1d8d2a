#pragma once
// Loads a view (a Qt Designer .ui file of the resource folder) and binds it to a controller:
// named widgets go into the controller's properties of the same names, handler names in the
// widgets' dynamic properties ("onAction", "onMouseClicked", "onMousePressed",
// "onMouseDragged") are connected to the controller's slots of those names, and then
// initialize() runs. Dynamic properties also carry "styleClass" (style classes, matched in the
// sheets with [styleClass~="..."]), "image" (an image relative to the view, fitted into the
// widget's box with its aspect ratio kept), "naturalSize" ("both" or "width": the widget takes
// the size, or only the width, that its content asks for) and, on the root, "stylesheets"
// (relative to the view).
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace tarnholm::platform {

class Controller : public QObject {
    Q_OBJECT
public:
    // Called once the view's named widgets are bound and its handlers connected.
    virtual void initialize() {}
};

class ViewLoader {
public:
    // Loads ":/" + name. When it cannot be read: no controller is made, nothing is reported,
    // and the result is null. Otherwise makeController runs (after the file was read), the view
    // is bound to it, initialize() runs, and the root comes back; the controller is a child of
    // the root, which the caller owns.
    static QWidget* load(const QString& name, const std::function<Controller*()>& makeController);

    template <class C>
    static QWidget* load(const QString& name, C** controller = nullptr) {
        return load(name, [controller]() -> Controller* {
            auto* c = new C();
            if (controller != nullptr) *controller = c;
            return c;
        });
    }

    // The style sheet text of a view's "stylesheets", with url() made absolute in the resources.
    static QString styleSheetFor(const QString& viewName, const QStringList& sheets);
};

}  // namespace tarnholm::platform
