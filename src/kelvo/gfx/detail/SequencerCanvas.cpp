/*
 * Connects a Sequencer to a Qt widget. The canvas paints the frame the sequencer holds in front.
 * It passes each key, focus, mouse, wheel and enter/leave event through the InputTranslator, then
 * applies the routed results to the sequencer in order. Other threads ask for a repaint or a
 * cursor change through requestShow and requestCursor, which emit signals handled on the GUI
 * thread, and showPending_ folds repeated show requests into one. The sequencer pointer is the
 * shared state: detach() clears it, and every handler checks it before use.
 */
#include "SequencerCanvas.h"

#include "kelvo/gfx/Sequencer.h"

#include <QKeyEvent>
#include <QPainter>

namespace libs::kelvo::gfx::detail {

SequencerCanvas::SequencerCanvas(Sequencer* sequencer, QWidget* parent)
    : QWidget(parent)
    , sequencer_(sequencer)
    , translator_(sequencer)
{
    // Declares that each paint covers all the widget's pixels, so Qt skips erasing the background
    // before paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Qt::black);
    colors.setColor(QPalette::WindowText, Qt::white);
    setPalette(colors);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true); // moves without a button held reach the scene too
    resize(sizeHint());
    // Queued even when emitted on the GUI thread, so the show always runs later from the event
    // loop and is never handled inside the emitter's call.
    connect(this, &SequencerCanvas::showRequested, this, &SequencerCanvas::showFront, Qt::QueuedConnection);
    connect(this, &SequencerCanvas::cursorRequested, this, &SequencerCanvas::applyCursor);
}

SequencerCanvas::~SequencerCanvas()
{
    if (sequencer_ != nullptr)
        sequencer_->canvasGone();
}

QSize SequencerCanvas::sizeHint() const
{
    return sequencer_ != nullptr ? QSize(sequencer_->getWidth(), sequencer_->getHeight()) : QSize();
}

// exchange sets the flag and returns its old value atomically, so of several callers only the
// first emits until showFront clears it.
void SequencerCanvas::requestShow()
{
    // One request in flight is enough: the paint shows whatever is in front.
    if (!showPending_.exchange(true))
        emit showRequested();
}

void SequencerCanvas::showFront()
{
    // Cleared before update(), so a request that arrives while this repaint is pending queues a
    // new one rather than being dropped.
    showPending_ = false;
    update();
}

void SequencerCanvas::requestCursor()
{
    emit cursorRequested();
}

void SequencerCanvas::applyCursor()
{
    if (sequencer_ == nullptr)
        return;
    // A set default cursor hides the platform pointer behind the blank cursor; without one,
    // unsetCursor brings back the pointer inherited from the parent.
    if (sequencer_->getDefaultCursor() != nullptr)
        setCursor(Sequencer::blankCursor());
    else
        unsetCursor();
}

void SequencerCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (sequencer_ != nullptr)
        sequencer_->paintShownFrame(painter);
}

// With false returned, Qt keeps the focus here and delivers TAB and Shift+TAB to keyPressEvent as
// ordinary keys.
bool SequencerCanvas::focusNextPrevChild(bool)
{
    // TAB and Shift+TAB go to the focused node, which moves the focus itself.
    return false;
}

void SequencerCanvas::send(std::vector<InputTranslator::Routed>&& events)
{
    // A handler may destroy the sequencer, which detaches the canvas.
    for (InputTranslator::Routed& routed : events) {
        if (sequencer_ == nullptr)
            return;
        routed(*sequencer_);
    }
}

void SequencerCanvas::keyPressEvent(QKeyEvent* event)
{
    send(translator_.keyPressed(*event));
}

void SequencerCanvas::keyReleaseEvent(QKeyEvent* event)
{
    send(translator_.keyReleased(*event));
}

void SequencerCanvas::focusInEvent(QFocusEvent*)
{
    send(translator_.focusChanged(true));
}

void SequencerCanvas::focusOutEvent(QFocusEvent*)
{
    send(translator_.focusChanged(false));
}

void SequencerCanvas::mousePressEvent(QMouseEvent* event)
{
    send(translator_.mousePressed(*event));
}

void SequencerCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends this in place of the second press; the translator counts it.
    send(translator_.mousePressed(*event));
}

void SequencerCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    send(translator_.mouseReleased(*event));
}

void SequencerCanvas::mouseMoveEvent(QMouseEvent* event)
{
    send(translator_.mouseMoved(*event));
}

void SequencerCanvas::wheelEvent(QWheelEvent* event)
{
    send(translator_.wheelMoved(*event));
}

void SequencerCanvas::enterEvent(QEnterEvent* event)
{
    send(translator_.entered(event->position().toPoint()));
}

void SequencerCanvas::leaveEvent(QEvent*)
{
    // Leave events carry no position, so the pointer's global position is mapped into widget
    // coordinates; it can lie outside the widget.
    send(translator_.exited(mapFromGlobal(QCursor::pos())));
}

} // namespace libs::kelvo::gfx::detail
