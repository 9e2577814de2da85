#pragma once

#include "InputTranslator.h"

#include <QWidget>

#include <atomic>

namespace libs::kelvo::gfx {
class Sequencer;
}

namespace libs::kelvo::gfx::detail {

// The thin window-toolkit side of a Sequencer: shows the frame the loop put
// in front and turns the widget's input into the toolkit's events for the
// sequencer's routing. TAB and Shift+TAB stay with the scene. GUI thread
// only, but for the two requests below.
//
// The requests reach the GUI thread as queued signals to the canvas: Qt drops
// them with the canvas, and the canvas answers them only while its sequencer
// is attached, so they may outlive the sequencer (destroyed in a handler, its
// canvas deleted later). Signals also keep the hand-over inside Qt, where the
// thread sanitizer sees no captured state cross threads.
class SequencerCanvas : public QWidget {
    Q_OBJECT

public:
    SequencerCanvas(Sequencer* sequencer, QWidget* parent);
    ~SequencerCanvas() override;

    // The sequencer is going first; the canvas stops forwarding.
    void detach() { sequencer_ = nullptr; }
    // Any thread: asks the GUI thread to paint the frame in front.
    void requestShow();
    // Any thread: asks the GUI thread to set the platform pointer for the
    // sequencer's default cursor (direct on the GUI thread).
    void requestCursor();

    QSize sizeHint() const override;

signals:
    void showRequested();
    void cursorRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void showFront();
    void applyCursor();
    void send(std::vector<InputTranslator::Routed>&& events);

    Sequencer* sequencer_;
    InputTranslator translator_;
    std::atomic<bool> showPending_{false};
};

} // namespace libs::kelvo::gfx::detail
