/*
 * Builds a widget tree from a form in the Qt resources and wires it to a controller, guided by the
 * object names and dynamic properties in the form. load() parses the form, hands the controller to
 * the root widget, applies the style sheets, binds the widgets, fixes sizes and calls initialize()
 * last. Binding goes through Qt's meta-object system, so a name in the form has to match a
 * property or an invokable method of the controller. Mouse events reach the controller through an
 * event filter.
 */
#include "platform/ViewLoader.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QUiLoader>

namespace tarnholm::platform {

namespace {

// Turns mouse events on a widget into the controller's handler calls.
class MouseHandlers : public QObject {
public:
    MouseHandlers(QObject* parent, QObject* controller)
        : QObject(parent), controller_(controller) {}
    // Handler names without parentheses; an empty one means that nothing is bound to that event.
    QByteArray clicked, pressed, dragged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(watched);
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* me = static_cast<QMouseEvent*>(event);
                if (me->button() == Qt::LeftButton) pressedInside_ = true;
                if (!pressed.isEmpty()) call(pressed, me);
                // Consumed even when only a click is bound: a widget that ignores the press would
                // let it travel on to its parent.
                return !pressed.isEmpty() || !clicked.isEmpty();
            }
            case QEvent::MouseMove: {
                auto* me = static_cast<QMouseEvent*>(event);
                // buttons() is the held state; button() is always NoButton in a move event.
                if (!dragged.isEmpty() && (me->buttons() & Qt::LeftButton)) {
                    call(dragged, me);
                    return true;
                }
                return false;
            }
            case QEvent::MouseButtonRelease: {
                auto* me = static_cast<QMouseEvent*>(event);
                // The release goes to the pressed widget even when the pointer has left it, so
                // pressing, dragging off and letting go is no click.
                const bool inside = w != nullptr && w->rect().contains(me->position().toPoint());
                const bool click = pressedInside_ && inside && me->button() == Qt::LeftButton;
                // The release of any button clears this, so a right release while the left button
                // is held cancels the click.
                pressedInside_ = false;
                if (click && !clicked.isEmpty()) {
                    call(clicked, me);
                    return true;
                }
                return false;
            }
            default:
                return false;
        }
    }

private:
    void call(const QByteArray& name, QMouseEvent* event) {
        const QMetaObject* mo = controller_->metaObject();
        const int withEvent =
            mo->indexOfMethod(QMetaObject::normalizedSignature(name + "(QMouseEvent*)"));
        // A handler that takes the event is preferred to one of the same name without parameters.
        // The call is direct because the event lives only until its dispatch ends.
        if (withEvent >= 0) {
            mo->method(withEvent).invoke(controller_, Qt::DirectConnection,
                                         Q_ARG(QMouseEvent*, event));
            return;
        }
        QMetaObject::invokeMethod(controller_, name.constData(), Qt::DirectConnection);
    }
    QObject* controller_;
    bool pressedInside_ = false;
};

// Resolves against the folder of baseFile: "../css/a.css" in ":/views/Main.ui" gives
// ":/css/a.css". A path that starts with ":" is already a full resource path.
QString resolveRelative(const QString& baseFile, const QString& relative) {
    if (relative.startsWith(QLatin1Char(':'))) return relative;
    const QString dir = QFileInfo(baseFile).path();
    return QDir::cleanPath(dir + QLatin1Char('/') + relative);
}

void fitImage(QLabel* label, const QString& file) {
    QPixmap pixmap(file);
    if (pixmap.isNull()) return;
    const QSize box = label->size();
    // The label shrinks to the scaled picture: 200 x 100 pixels in a 100 x 100 label leave it 100
    // x 50.
    const QPixmap scaled = pixmap.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setPixmap(scaled);
    label->resize(scaled.size());
}

void bindWidget(QWidget* w, QObject* controller, const QString& viewFile) {
    const QMetaObject* mo = controller->metaObject();
    const QString name = w->objectName();
    if (!name.isEmpty()) {
        const int idx = mo->indexOfProperty(name.toUtf8().constData());
        if (idx >= 0) {
            const QMetaProperty prop = mo->property(idx);
            const QMetaObject* wanted = prop.metaType().metaObject();
            // A property that is no object pointer, or points to a class the widget does not
            // derive from, stays unset.
            if (wanted != nullptr && w->metaObject()->inherits(wanted)) {
                QObject* obj = w;
                // The pointer has the property's own type so that no conversion is needed.
                prop.write(controller, QVariant(prop.metaType(), &obj));
            }
        }
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Texts come from manifests and messages: never read them as markup.
        label->setTextFormat(Qt::PlainText);
        const QVariant image = w->property("image");
        if (image.isValid()) fitImage(label, resolveRelative(viewFile, image.toString()));
    }
    const QVariant action = w->property("onAction");
    if (action.isValid()) {
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            const QByteArray slot = action.toString().toUtf8();
            // With the controller as context, the connection ends when the controller is
            // destroyed. The slot is looked up by name at each click, so a misspelt name shows
            // only then.
            QObject::connect(button, &QAbstractButton::clicked, controller, [controller, slot] {
                QMetaObject::invokeMethod(controller, slot.constData(), Qt::DirectConnection);
            });
        }
    }
    const QVariant clicked = w->property("onMouseClicked");
    const QVariant pressed = w->property("onMousePressed");
    const QVariant dragged = w->property("onMouseDragged");
    if (clicked.isValid() || pressed.isValid() || dragged.isValid()) {
        // One filter serves all three names, since a click depends on the press seen before it. As
        // a child of the widget, it is deleted with it.
        auto* handlers = new MouseHandlers(w, controller);
        handlers->clicked = clicked.toString().toUtf8();
        handlers->pressed = pressed.toString().toUtf8();
        handlers->dragged = dragged.toString().toUtf8();
        w->installEventFilter(handlers);
    }
}

// "naturalSize": "both" gives a widget the size its content asks for under the style sheets,
// "width" only that width; either way the size is then fixed.
void sizeToContent(QWidget* w) {
    const QVariant natural = w->property("naturalSize");
    if (!natural.isValid()) return;
    // Applies the style sheet now; otherwise that waits until the widget is shown, and the hint
    // could miss its fonts and padding.
    w->ensurePolished();
    const QSize hint = w->sizeHint();
    if (natural.toString() == QLatin1String("width"))
        w->setFixedSize(hint.width(), w->height());
    else
        w->setFixedSize(hint);
}

}  // namespace

// Joins the sheets in the given order, so a later one wins between equally specific rules; one
// that cannot be opened is skipped. Qt receives only the text, not the place it came from, so
// relative addresses are made full here.
QString ViewLoader::styleSheetFor(const QString& viewName, const QStringList& sheets) {
    const QString viewFile = QStringLiteral(":/") + viewName;
    QString all;
    static const QRegularExpression urlRe(
        QStringLiteral("url\\(\\s*['\"]?([^)'\"]+)['\"]?\\s*\\)"));
    for (const QString& sheet : sheets) {
        const QString sheetFile = resolveRelative(viewFile, sheet);
        QFile f(sheetFile);
        if (!f.open(QIODevice::ReadOnly)) continue;
        QString css = QString::fromUtf8(f.readAll());
        QString out;
        qsizetype last = 0;
        auto it = urlRe.globalMatch(css);
        while (it.hasNext()) {
            const auto m = it.next();
            out += css.mid(last, m.capturedStart() - last);
            // In ":/css/main.css", url("img/a.png") becomes url(:/css/img/a.png).
            out += QStringLiteral("url(") + resolveRelative(sheetFile, m.captured(1)) +
                   QLatin1Char(')');
            last = m.capturedEnd();
        }
        // The rest after the last match, or the whole sheet when it has no url().
        out += css.mid(last);
        all += out + QLatin1Char('\n');
    }
    return all;
}

QWidget* ViewLoader::load(const QString& name, const std::function<Controller*()>& makeController) {
    const QString viewFile = QStringLiteral(":/") + name;
    QFile file(viewFile);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray xml = file.readAll();
    if (xml.isEmpty()) return nullptr;

    // QUiLoader loads every Designer plugin it finds, the web-engine one among them, which
    // would start a browser engine inside the launcher. With no library paths it finds none.
    const QStringList savedPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    std::unique_ptr<QUiLoader> loader = std::make_unique<QUiLoader>();
    // Restored right after construction, because Qt finds its other plugins, such as image
    // formats, through the same list.
    QCoreApplication::setLibraryPaths(savedPaths);

    QBuffer buffer;
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    QWidget* root = loader->load(&buffer, nullptr);
    if (root == nullptr) return nullptr;

    // Made only once the form has loaded, so a failed load leaves no controller behind. From here
    // the root owns it, and deleting the root deletes both.
    Controller* controller = makeController();
    controller->setParent(root);
    const QVariant sheets = root->property("stylesheets");
    if (sheets.isValid()) root->setStyleSheet(styleSheetFor(name, sheets.toStringList()));
    // findChildren leaves out the root, so it is bound separately.
    bindWidget(root, controller, viewFile);
    for (QWidget* w : root->findChildren<QWidget*>()) bindWidget(w, controller, viewFile);
    // Runs after all binding, with style sheets and label pictures in place. The root's own
    // "naturalSize" is not looked at.
    for (QWidget* w : root->findChildren<QWidget*>()) sizeToContent(w);
    // Last, so that the controller finds its widget properties set and the sizes fixed.
    controller->initialize();
    return root;
}

}  // namespace tarnholm::platform
