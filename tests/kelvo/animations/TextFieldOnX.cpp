// A text field in a sequencer window on a real X server, typed into from
// outside by text-field-xvfb.sh (xdotool). Prints "ready" once shown and
// "text <text>" (or "text none") on every change of the field's text, with
// the caret and anchor.
#include "kelvo/animations/TextEvent.h"
#include "kelvo/animations/TextFieldAnimation.h"
#include "kelvo/animations/TextListener.h"
#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/util/Debugger.h"

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;

namespace {

// The root node under the field. It paints the whole window a dark blue, and its key, mouse and
// focus handlers do nothing.
class Backdrop : public Animation {
public:
    Backdrop() : Animation(QStringLiteral("backdrop")) {}
    void update(QPainter* context, Sequencer*) override
    {
        context->fillRect(0, 0, getWidth(), getHeight(), QColor(20, 24, 48));
    }
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}
};

class Reporter : public TextListener {
public:
    void textValueChanged(const TextEvent& event) override
    {
        auto* field = static_cast<TextFieldAnimation*>(event.getSource());
        const auto& text = field->getText();
        // A field with no text gives an empty value and prints "none"; otherwise the text is
        // printed as local 8-bit.
        std::printf("text %s\n", text ? qPrintable(*text) : "none");
        // The script reads the output through a pipe, where stdout is buffered, so every line is
        // flushed the moment it is printed.
        std::fflush(stdout);
    }
};

// A 3 x 1 skin of grey caps round a dark middle, 48 x 40.
Image fieldSkin()
{
    Image image = ImageManager::createImage(48, 40);
    QPainter painter(image.get());
    painter.fillRect(0, 0, 48, 40, QColor(90, 90, 110));
    painter.fillRect(16, 4, 16, 32, QColor(10, 10, 16));
    // With these two strips the dark part runs from x 12 to 35, rows 4 to 35. The grey caps are
    // left only at x 0 to 11 and 36 to 47.
    painter.fillRect(12, 4, 4, 32, QColor(10, 10, 16));
    painter.fillRect(32, 4, 4, 32, QColor(10, 10, 16));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTemporaryDir dir;
    libs::kelvo::util::Debugger::setBasePath(dir.path());
    ImageManager::saveImage(fieldSkin(), QStringLiteral("field.png"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Text field probe"));
    Sequencer sequencer(320, 80, &window);
    // The canvas is parented to the window at the sequencer's size, so it fills the fixed 320 x 80
    // window.
    sequencer.getCanvas()->setParent(&window);
    window.setFixedSize(320, 80);
    window.move(40, 40);

    Backdrop root;
    root.setBounds(0, 0, 320, 80);
    root.setVisible(true);
    Reporter reporter;
    TextFieldAnimation field(QStringLiteral("field.png"), 10, 20, 300, nullptr);
    field.setTextListener(&reporter);
    field.setEnabled(true);
    field.setVisible(true);
    root.addChild(&field);
    sequencer.setRoot(&root);
    sequencer.setSleepTime(10);

    window.show();
    sequencer.getCanvas()->setFocus();
    sequencer.start();
    sequencer.requestFocus(&field);
    // The script types only after "ready", which is held back half a second after show() so the
    // window can appear first.
    QTimer::singleShot(500, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    const int status = QApplication::exec();
    // Stops the sequencer's loop before the nodes it draws leave scope.
    sequencer.stop();
    return status;
}
