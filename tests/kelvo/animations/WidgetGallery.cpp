// Every widget built so far in a sequencer window, on skins drawn by code.
//   widget-gallery               the window, until it is closed
//   widget-gallery OUTPUT.png    a few frames offscreen, saved as a picture
//                                (docs/widgets.png)
//   widget-gallery --probe       the window for widget-xvfb.sh: prints where
//                                the button and the check box are, each action
//                                event and each start of a default sound
// A widget joins the gallery with one line in populate().
#include "kelvo/animations/ActionEvent.h"
#include "kelvo/animations/ActionListener.h"
#include "kelvo/animations/ButtonAnimation.h"
#include "kelvo/animations/CheckBoxAnimation.h"
#include "kelvo/animations/LabelAnimation.h"
#include "kelvo/animations/MessageBoxAnimation.h"
#include "kelvo/animations/SelectionFieldAnimation.h"
#include "kelvo/animations/TextAreaAnimation.h"
#include "kelvo/animations/TextFieldAnimation.h"
#include "kelvo/animations/ToolTipAnimation.h"
#include "kelvo/animations/ValueFieldAnimation.h"
#include "kelvo/animations/WindowAnimation.h"
#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/Sequencer.h"
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundListener.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/util/Debugger.h"

#include "GallerySkins.h"

#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <vector>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;
namespace sfx = libs::kelvo::sfx;

namespace {

// WIDTH is the backdrop's width in pixels and ROW the vertical pitch of one gallery row. WIDGET_X
// is the left edge of the widget column: captions get WIDGET_X - 40 = 180 pixels, and the divider
// is drawn at WIDGET_X - 16 = 204.
constexpr int WIDTH = 560;
constexpr int ROW = 42;
constexpr int WIDGET_X = 220;

// Flushes after every line so that a process reading the probe's output through a pipe sees each
// line at once, since stdout is not line-buffered when it is not a terminal.
void say(const char* format, auto... values)
{
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

// The window's backdrop: a dark gradient with a title band.
class Backdrop : public Animation {
public:
    Backdrop() : Animation(QStringLiteral("gallery")) {}
    // The gradient runs from the top to the bottom of the current height, which Gallery::add keeps
    // growing. The separator is inset 12 pixels at the top and at the bottom, hence getHeight() -
    // 24.
    void update(QPainter* context, Sequencer*) override
    {
        QLinearGradient fill(0, 0, 0, getHeight());
        fill.setColorAt(0, QColor(22, 26, 40));
        fill.setColorAt(1, QColor(10, 12, 20));
        context->fillRect(0, 0, getWidth(), getHeight(), fill);
        context->fillRect(0, 0, getWidth(), 1, QColor(80, 90, 130));
        context->fillRect(WIDGET_X - 16, 12, 1, getHeight() - 24, QColor(50, 56, 80));
    }
    // The backdrop takes no input, so presses fall through to nothing when they miss the widgets.
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}
};

// Prints every action event (in --probe mode).
class ActionLog : public ActionListener {
public:
    void actionPerformed(const ActionEvent& event) override
    {
        if (!enabled)
            return;
        const Animation* source = event.getSource();
        say("action %s %s", qPrintable(source->getName().value_or(QStringLiteral("?"))),
            qPrintable(event.getActionCommand().value_or(QStringLiteral("<none>"))));
        if (const auto* box = dynamic_cast<const CheckBoxAnimation*>(source))
            say("checked %s", box->isChecked() ? "true" : "false");
    }
    // Stays off until main turns it on for --probe, so the window and picture modes print nothing.
    bool enabled = false;
};

// Prints each start of a default sound (in --probe mode).
class SoundLog : public sfx::SoundListener {
public:
    // Only the pointer to the label is kept, so the string must outlive the log; main passes
    // literals.
    explicit SoundLog(const char* slot) : slot_(slot) {}
    void handleSoundEvent(const sfx::SoundEvent& event) override
    {
        // Every other kind of sound event is ignored.
        if (event.getID() == sfx::SoundEvent::SOUND_STARTED)
            say("sound %s started", slot_);
    }

private:
    const char* slot_;
};

// Rows of a caption and a widget, top to bottom.
class Gallery {
public:
    // Only a reference to the skins is kept, so they must outlive the gallery; main's skins object
    // does.
    explicit Gallery(const kelvo_test::GallerySkins& skins) : skins(skins)
    {
        backdrop_.setVisible(true);
        backdrop_.setEnabled(true);
    }

    // Adds the widget in the next row (or `rows` rows, for a tall one)
    // beside its caption; returns it for the rest of its setup.
    template <typename Widget>
    Widget& add(const QString& caption, std::unique_ptr<Widget> widget, int rows = 1)
    {
        // The row index sets y. For example, with two rows already used, y = 14 + 42 * 2 = 98. A
        // tall widget advances rows_ by `rows`, which reserves room for the rows below it.
        const int y = 14 + ROW * rows_;
        rows_ += rows;
        // The caption label gets a name distinct from the widget's own name, which is the bare
        // caption, so find(caption) is meant for the widget.
        auto label = std::make_unique<LabelAnimation>(16, y, WIDGET_X - 40, 32, caption + QStringLiteral(" caption"));
        label->setText(caption);
        label->setColor(QColor(200, 206, 224));
        label->setFont(ButtonAnimation::DEFAULT_FONT);
        show(std::move(label));
        // The reference is taken before `widget` is moved into show(). nodes_ then owns the
        // widget, so the returned reference stays valid for the gallery's lifetime.
        Widget& placed = *widget;
        placed.setName(caption);
        // A one-row widget is centred in the 32-pixel band: one 20 pixels high lands at y + 6.
        // Taller widgets are aligned to the top of their first row.
        placed.setLocation(WIDGET_X, rows > 1 ? y : y + (32 - placed.getHeight()) / 2);
        show(std::move(widget));
        // The backdrop grows with every row: its height is 14 + ROW * rows_ + 10. main reads this
        // height to size the sequencer, so populate() must finish first.
        backdrop_.setBounds(0, 0, WIDTH, 14 + ROW * rows_ + 10);
        return placed;
    }

    // Gives the widget the focus look, as the sequencer does on a press.
    static void focus(Animation& widget)
    {
        // This bypasses the sequencer, so it only changes the widget's look. The sequencer's focus
        // owner is not set by it.
        FocusEvent gained(FocusEvent::FOCUS_GAINED, nullptr);
        widget.processFocusEvent(gained);
    }

    Animation& root() { return backdrop_; }
    // The callers dereference the result unchecked, so the name passed must be an exact caption.
    Animation* find(const QString& name) { return backdrop_.findChild(name); }

    const kelvo_test::GallerySkins& skins;
    ActionLog log;

private:
    // Every node is enabled here. This is why the disabled samples are switched off by name at the
    // end of populate().
    void show(std::unique_ptr<Animation> node)
    {
        node->setEnabled(true);
        node->setVisible(true);
        backdrop_.addChild(node.get());
        nodes_.push_back(std::move(node));
    }

    // backdrop_ is declared before nodes_, so nodes_ and its widgets are destroyed first, while
    // the backdrop that lists them as children still exists.
    Backdrop backdrop_;
    int rows_ = 0;
    std::vector<std::unique_ptr<Animation>> nodes_;
};

template <typename Widget>
std::unique_ptr<Widget> make(const QString& skin, int width, ActionListener* listener)
{
    // Every widget is built at 0,0 because Gallery::add sets its location.
    return std::make_unique<Widget>(skin, 0, 0, width, listener);
}

// The widget after its setup, for a gallery line.
template <typename Widget, typename SetUp>
std::unique_ptr<Widget> with(std::unique_ptr<Widget> widget, SetUp setUp)
{
    // Runs the setup on the widget before handing it back, so a widget's whole configuration fits
    // inside one add() call.
    setUp(*widget);
    return widget;
}

// One line per widget (and per state worth seeing).
void populate(Gallery& g)
{
    const auto& s = g.skins;
    // add() returns the placed widget, so a one-step setup can be chained directly onto the call.
    g.add("Button", make<ButtonAnimation>(s.button, 180, &g.log)).setText("Okay");
    g.add("Button, focused", with(make<ButtonAnimation>(s.button, 180, &g.log), [](auto& w) {
              w.setText("Cancel");
              Gallery::focus(w);
          }));
    g.add("Button, pressed", with(make<ButtonAnimation>(s.button, 180, &g.log), [](auto& w) {
              w.setText("Held");
              w.setPressed(true);
          }));
    g.add("Button, disabled", make<ButtonAnimation>(s.button, 180, &g.log)).setText("Later");
    g.add("Check box", make<CheckBoxAnimation>(s.checkBox, 180, &g.log)).setTitle("Music");
    g.add("Check box, disabled", with(make<CheckBoxAnimation>(s.checkBox, 180, &g.log), [](auto& w) {
              w.setTitle("Sound effects");
              w.setChecked(true);
          }));
    g.add("Value field", with(make<ValueFieldAnimation>(s.field, 140, &g.log), [](auto& w) {
              w.setRange(0, 10);
              w.setValue(7);
              Gallery::focus(w);
          }));
    g.add("Value field, at max", with(make<ValueFieldAnimation>(s.field, 140, &g.log), [](auto& w) {
              w.setRange(0, 10);
              w.setValue(10);
          }));
    g.add("Selection field", make<SelectionFieldAnimation>(s.field, 200, &g.log)).setTitle("Warrior");
    g.add("Selection, disabled", make<SelectionFieldAnimation>(s.field, 200, &g.log)).setTitle("Sorceress");
    g.add("Label", std::make_unique<LabelAnimation>(s.panel, 0, 0))
        .setText("$7Codes: $0gold $1red $2green $3blue $5violet");
    g.add("Text field", with(make<TextFieldAnimation>(s.textField, 220, &g.log), [](auto& w) {
              w.setMargin(10, 8);
              w.setText("Hero of Tarvik");
              w.setSelectionIndex(8);
              w.setCaretIndex(14);
              Gallery::focus(w);
          }));
    g.add("Text field, password", with(make<TextFieldAnimation>(s.textField, 220, &g.log), [](auto& w) {
              w.setMargin(10, 8);
              w.setEchoChar(QChar(u'*'));
              w.setText("secret");
          }));
    g.add(
        "Text area",
        with(std::make_unique<TextAreaAnimation>(s.scrollBar, 0, 0, 320, 116, &g.log),
             [](auto& w) {
                 w.setScrollBarThickness(8);
                 w.setColor(QColor(214, 218, 232));
                 w.setText(
                     "The text area wraps its text at blanks to its width and scrolls it with the bars, the keys "
                     "and the wheel.\n\nA word too long for one line, like Donaudampfschifffahrtsgesellschaft, stands "
                     "alone and widens the content, which the horizontal bar then reaches.");
                 w.setViewportY(10);
             }),
        3);
    g.add("Window", std::make_unique<WindowAnimation>(s.window, 0, 0, 320, 74), 2);
    g.add("Message box",
          with(std::make_unique<MessageBoxAnimation>(s.window, 0, 0, 320, 116, s.scrollBar, 14, 10, 292, 56, s.button,
                                                     100, 72, 120, &g.log),
               [](auto& w) { w.show("Your hero was saved.", "saved"); }),
          3);
    g.add("Tooltip",
          with(std::make_unique<ToolTipAnimation>(320, 64),
               [](auto& w) {
                   w.setText("Strength: each point adds one to melee damage and carrying weight.");
                   // The constructor's 320 by 64 is only a starting size. After the text is set,
                   // the tooltip shrinks or grows to the size its content reports.
                   w.setWidth(w.getContentWidth());
                   w.setHeight(w.getContentHeight());
               }),
          2);
    // Disabled after all rows are added, since show() enabled every node.
    for (const char* name : {"Button, disabled", "Check box, disabled", "Selection, disabled"})
        g.find(name)->setEnabled(false);
}

} // namespace

int main(int argc, char** argv)
{
    // Any first argument other than --probe is taken as the path of the picture to write.
    const QString argument = argc >= 2 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool probe = argument == QLatin1String("--probe");
    const bool picture = !argument.isEmpty() && !probe;
    // Must come before QApplication is constructed so that the offscreen platform is chosen. A
    // platform already set in the environment is left alone.
    if (picture && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    // The temporary folder serves as the Debugger's base path and holds tick.wav. It is removed
    // when main returns.
    QTemporaryDir folder;
    libs::kelvo::util::Debugger::setBasePath(folder.path());
    const auto skins = kelvo_test::GallerySkins::make();

    Gallery gallery(skins);
    populate(gallery);
    Animation& root = gallery.root();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Widget gallery"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Sized from the root, which populate() has already grown to fit every row.
    Sequencer sequencer(root.getWidth(), root.getHeight(), &window);
    layout->addWidget(sequencer.getCanvas());
    sequencer.setRoot(&root);
    sequencer.setFillColor(QColor(Qt::black));

    if (picture) {
        QImage shot(root.getWidth(), root.getHeight(), QImage::Format_ARGB32);
        QPainter painter(&shot);
        // Three passes are drawn into the same image before it is saved, all through one painter.
        for (int pass = 0; pass < 3; ++pass)
            sequencer.runPass(&painter);
        // The painter is ended before saving so that all drawing into the image has finished.
        painter.end();
        // A write failure exits with status 1 and a message on stderr.
        if (!shot.save(argument)) {
            std::fprintf(stderr, "widget-gallery: cannot write %s\n", qPrintable(argument));
            return 1;
        }
        return 0;
    }

    // Each default sound is a short silent clip, started through a virtual
    // output, so a probe hears every start without a sound card.
    std::shared_ptr<sfx::AudioSystem> audio;
    SoundLog clickLog("click");
    SoundLog checkLog("check");
    SoundLog tabLog("tab");
    if (probe) {
        gallery.log.enabled = true;
        // The virtual output runs at 44100 Hz, the same rate that the clip written below declares.
        audio = sfx::AudioSystem::createVirtual(44100, 1, 64);
        sfx::AudioSystem::setDefault(audio);
        QFile wave(folder.filePath(QStringLiteral("tick.wav")));
        if (wave.open(QIODevice::WriteOnly)) {
            QDataStream out(&wave);
            out.setByteOrder(QDataStream::LittleEndian);
            // This is a canonical PCM WAV header. The RIFF size is 36 header bytes plus 128 data
            // bytes. The fmt chunk is 16 bytes: format 1, one channel, 44100 Hz, byte rate 88200 =
            // 44100 × 2, block align 2, and 16 bits per sample.
            out.writeRawData("RIFF", 4);
            out << quint32(36 + 128);
            out.writeRawData("WAVEfmt ", 8);
            out << quint32(16) << quint16(1) << quint16(1) << quint32(44100) << quint32(88200) << quint16(2)
                << quint16(16);
            out.writeRawData("data", 4);
            // 128 data bytes hold the 64 zero samples of 2 bytes each written below.
            out << quint32(128);
            for (int i = 0; i < 64; ++i)
                out << qint16(0);
        }
        // Closing flushes the clip before any sound is made from it.
        wave.close();
        const std::pair<sfx::SoundManager::DefaultSound, SoundLog*> defaults[] = {
            {sfx::SoundManager::DEFAULT_CLICK_SOUND, &clickLog},
            {sfx::SoundManager::DEFAULT_CHECK_SOUND, &checkLog},
            {sfx::SoundManager::DEFAULT_TAB_SOUND, &tabLog}};
        for (auto [slot, log] : defaults) {
            // Each slot gets its own sound object, carrying its own log as a listener, so a probe
            // line names the slot that started.
            auto sound = std::make_shared<sfx::BufferedSound>(QStringLiteral("tick.wav"));
            sound->addSoundListener(log);
            sfx::SoundManager::setDefaultSound(slot, sound);
        }
    }

    window.move(40, 40);
    window.show();
    // The canvas gets the keyboard focus so that keys reach the sequencer without a click first.
    sequencer.getCanvas()->setFocus();
    sequencer.setSleepTime(10);
    sequencer.start();
    if (probe) {
        // Half a second after start, the probe prints screen coordinates for the Button and the
        // Check box: 30 pixels in from the left, at half height. "ready" follows, so the reader
        // knows where to click.
        QTimer::singleShot(500, [&] {
            for (const QString& name : {QStringLiteral("Button"), QStringLiteral("Check box")}) {
                const Animation* node = gallery.find(name);
                const QPoint at =
                    sequencer.getCanvas()->mapToGlobal(QPoint(node->getX() + 30, node->getY() + node->getHeight() / 2));
                say("at %s %d %d", name == QLatin1String("Button") ? "button" : "checkbox", at.x(), at.y());
            }
            say("ready");
        });
    }
    // Once the window closes, the sequencer is stopped and the sounds reset. The default audio
    // system is cleared only if probe mode installed one.
    const int status = QApplication::exec();
    sequencer.stop();
    sfx::SoundManager::reset();
    if (audio)
        sfx::AudioSystem::setDefault(nullptr);
    return status;
}
