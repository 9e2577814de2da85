// A window with a button that clicks audibly and a label that counts the clicks.
#include "kelvo/animations/ActionListener.h"
#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/LabelAnimation.h"
#include "kelvo/animations/LayerAnimation.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/util/Debugger.h"

#include <QApplication>
#include <QWidget>

using namespace libs::kelvo;
using namespace libs::kelvo::gfx::animations;

// Called on the window's thread each time the button is clicked, under the
// sequencer's scene lock. A widget's setters and getters are plain fields: while
// the sequencer runs, call them from its handlers and listeners, as here, or on
// another thread while holding its lock:
//     auto lock = sequencer.lockScene();
//     label.setText(QStringLiteral("Clicks: 0"));
class Counter : public ActionListener {
public:
    explicit Counter(LabelAnimation& label) : label_(label) {}
    void actionPerformed(const ActionEvent&) override { label_.setText(QStringLiteral("Clicks: %1").arg(++clicks_)); }

private:
    LabelAnimation& label_;
    int clicks_ = 0;
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    util::Debugger::setPacked(true); // button.png and click.wav are built into the program
    // Every button plays the default click sound when it is clicked.
    sfx::SoundManager::setDefaultSound(sfx::SoundManager::DEFAULT_CLICK_SOUND,
                                       std::make_shared<sfx::BufferedSound>(QStringLiteral("click.wav")));

    // Built before the sequencer runs, when nothing else touches the nodes: no lock.
    LayerAnimation root(0, 0, 320, 140);
    LabelAnimation label(20, 84, 280, 32);
    Counter counter(label);
    ButtonAnimation button(QStringLiteral("button.png"), 70, 30, 180, &counter);
    button.setText(QStringLiteral("Click me"));
    label.setText(QStringLiteral("Clicks: 0"));
    root.addChild(&button);
    root.addChild(&label);
    root.setEnabled(true, true); // nodes start disabled and hidden
    root.setVisible(true, true);

    // Made after the nodes, so that its frame loop ends before they go.
    gfx::Sequencer sequencer(320, 140);
    sequencer.setRoot(&root);
    sequencer.setFillColor(QColor(24, 28, 40));
    sequencer.setSleepTime(15);

    QWidget* window = sequencer.getCanvas();
    window->setWindowTitle(QStringLiteral("Clicks"));
    window->show();
    sequencer.start();
    return app.exec();
}
