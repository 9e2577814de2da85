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
// sequencer's routing. TAB and Shift+TAB stay with the scene. GUI thread only.
class SequencerCanvas : public QWidget {
public:
    SequencerCanvas(Sequencer* sequencer, QWidget* parent);
    ~SequencerCanvas() override;

    // The sequencer is going first; the canvas stops forwarding.
    void detach() { sequencer_ = nullptr; }
    // Any thread: asks the GUI thread to paint the frame in front. The call
    // queued for it reaches only the canvas, which Qt drops with the canvas,
    // so it may outlive the sequencer (destroyed in a handler, say).
    void requestShow();

    QSize sizeHint() const override;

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
    void send(std::vector<InputTranslator::Routed>&& events);

    Sequencer* sequencer_;
    InputTranslator translator_;
    std::atomic<bool> showPending_{false};
};

} // namespace libs::kelvo::gfx::detail
