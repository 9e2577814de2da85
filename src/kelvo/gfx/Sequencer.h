#pragma once

#include "kelvo/gfx/AnimationRef.h"
#include "kelvo/gfx/RedrawEvent.h"
#include "kelvo/gfx/SequencerHandle.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/Latch.h"
#include "kelvo/util/ListenerList.h"
#include "detail/SceneMutex.h"

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QPainter;
class QWidget;

namespace libs::kelvo::gfx {

class Animation;
class FocusEvent;
class GfxTimer;
class KeyEvent;
class MouseCursor;
class MouseCursorEvent;
class MouseCursorListener;
class MouseEvent;
class RedrawListener;

namespace detail {
class SequencerCanvas;
}

// The toolkit's drawing surface: a canvas widget fed by a frame-loop thread of
// its own. Each pass (runPass) performs the queued move-to-top requests, runs
// the frame-loop timers, sends mouse-button repeat ticks, draws the scene tree
// pre-order with each node's transform and opacity while advancing its
// mutators, then the frame-rate text and the software cursor. The loop draws
// into a back image, swaps it with the front one and asks the canvas (a queued
// call to the GUI thread) to show it, sleeps or yields, and tells the redraw
// listeners. The canvas hands its key, focus, mouse and wheel events, turned
// into the toolkit's events, to the routing entry points below.
//
// Threads and the scene lock: the frame-loop thread, the GUI thread (routing)
// and application threads all touch the tree, so one recursive scene mutex is
// held for each whole pass and each whole routed event; it is released while
// the loop sleeps or yields and while the redraw listeners run. Application
// threads that change the tree of a running sequencer hold lockScene(), and
// destroying a node it may reach is such a change.
// Program code runs under the lock in these places, and only these:
//  - a pass (the loop's, or runPass by hand): timer listeners (and so the
//    sound manager's delayed actions, with the start listeners of the sounds
//    they play), mutators' steps and listeners, the nodes' drawing (a
//    node's update(), a widget's redraw(), an effect's reports and the start
//    listeners of the sound it plays), and the handlers and input listeners
//    that repeat ticks reach;
//  - a routed event on the GUI thread: node handlers and input listeners,
//    what widgets call from them (action and text listeners, the start
//    listeners of the sounds they play), cursor listeners, and the
//    getCursor() of the node that a move or a drag reaches;
//  - the program's own calls that take the lock and report: requestFocus()
//    (focus handlers and input listeners), setMouseCursor() (cursor
//    listeners), removeGfxTimer() off the loop's thread (the timer's
//    listener), toString() (the nodes' toString()) — and whatever the
//    program runs holding lockScene().
// Such code may call any operation of the sequencer and the nodes on its own
// thread, and may wait for the GUI thread (a blocking queued call): the GUI
// thread's wait for the scene serves queued calls. It must not wait for
// another thread that may take the scene lock. On the GUI thread it may
// destroy the sequencer (see the destructor): the call that ran it touches
// nothing of the sequencer after.
//
// Waits: what each call waits for, and what may be held meanwhile.
//  - stop() and the destructor wait for the loop to end: for its pass in
//    progress and its redraw listeners' calls, never for a loop that a
//    start() on another thread began. They may be called holding the scene
//    lock (in a routed handler, say): the loop then gives up waiting for the
//    scene. On the GUI thread they serve queued calls while they wait, so a
//    redraw listener may block on a queued call to that thread.
//  - The destructor first waits until no pointer locked from weakHandle() is
//    held, as a wait for the threads that hold one (SequencerHandle).
//  - removeRedrawListener() and removeMouseCursorListener() wait for a call
//    of that listener in progress on another thread (util::ListenerList).
//  - removeGfxTimer() waits, for the scene lock, for a pass in progress on
//    another thread.
//  - start(), setRunning() and the getters wait for nothing: the getters read
//    under a lock of their own, which is held for a copy and never while
//    anything waits.
//  - hitTest(), toString(), lockScene() and the setters of the scene (root,
//    fill colour, cursors, focus) wait for the scene lock; so do routed
//    events. On the GUI thread that wait serves queued calls, so a listener
//    run under the lock elsewhere may wait for the GUI thread.
//  Every one of these waits is the library's (util::WaitCondition): known to
//  the others as a wait for the threads it names, so a listener list's
//  removal that would close a cycle of waits gives up, and on the GUI thread
//  serving queued calls. Before each pass the loop yields while routed
//  events wait for the scene lock, so that input goes first: it holds
//  nothing then and is in no call, and stop() ends that yield too.
// So a redraw listener (loop thread, without the scene lock) may call the
// getters, setSleepTime(), setRunning(), start(), stop() (there it only ends
// the loop), moveTopMost(), the timers and the listener lists, and wait for
// the GUI thread. What waits for the scene lock there waits for a routed
// event in progress, whose handler may be waiting for that listener: in
// stop(), in the destructor or in removing it. A redraw listener that takes
// the scene lock therefore requires that whoever holds it (routed handlers,
// listeners of a pass, holders of lockScene()) neither stops nor destroys
// the sequencer nor removes that listener: queue those to the GUI thread
// instead (QMetaObject::invokeMethod with Qt::QueuedConnection), where they
// run without the lock, or let the listener hand its change of the scene
// to a timer, whose listener runs within a pass.
//
// Nodes: the sequencer keeps weak references (AnimationRef) to its root, the
// focus owner, the forward target, the node under the pointer and the queued
// move-to-top requests, so a node destroyed meanwhile is never reached: it
// counts as none (a key then goes nowhere, a destroyed root draws nothing).
// Routing reads them again after every delivery, so a handler or listener
// may destroy any node: one that the same routed event would reach later,
// the node whose handler runs, and the dialog that holds it (a message box
// or a dialog closed from its own button's action listener). Each call into
// program code is a call out in the frame of the object it is made for
// (util::CallFrame: a node's for its handlers, listeners and sounds, a
// mutator's, the sequencer's for routing, timers and passes), and the caller
// touches nothing of that object once its frame says it is gone. Walks that
// call program code (the drawing with its mutators, the timers, routing)
// survive whatever that code does to the tree: a node removed or destroyed
// before the walk reached it is not reached, one added meanwhile may wait
// for the next pass, and none is reached twice. So a mutator listener may
// take out or destroy nodes while the tree is drawn: they are missing from
// that pass's picture, the nodes after them are drawn, and the loop shows
// and reports every pass.
class Sequencer {
public:
    // Calls out on the sequencer's behalf are framed as its own
    // (util::CallFrame); its destructor marks them.
    using CallFrameOwner = Sequencer;

    static constexpr int32_t MOUSE_TICKED = 508;
    static constexpr int32_t MINIMUM_MOUSE_TICK_DELAY = 50;
    static constexpr int32_t DEFAULT_MOUSE_TICK_DELAY = 333;

    // GUI thread. Makes the canvas (a child of the owner window when given)
    // with a preferred size of width x height; a sequencer made while none is
    // stored in Animation::gfx (ImageManager::gfx) stores itself there, and
    // its destructor clears it at its end. The library dereferences neither:
    // a node asks the sequencer that draws it (update's observer) or routes
    // to it (current()).
    Sequencer(int32_t width, int32_t height, QWidget* owner = nullptr);
    // GUI thread. Waits until no pointer locked from the weak handle is
    // held (never destroy it on a thread holding one), ends the loop, waits
    // for it (as stop() does), and deletes the canvas if its window has not.
    // It may run between events, holding nothing, or in program code that
    // runs under the scene lock on the GUI thread, the places the class
    // comment lists: what a pass by runPass() runs, a routed event's handlers
    // and listeners (a dialog's button that closes the game, say) and the
    // getCursor() of the node a move or a drag reaches, and what
    // requestFocus(), setMouseCursor(), removeGfxTimer() and toString() run.
    // The loop gives up waiting for the lock once told to end, the call
    // that ran that code stops touching the sequencer after it, and the
    // canvas, whose event may be the one routed, is deleted later; the calls
    // queued to the GUI thread before reach only the canvas. While it waits
    // it serves the queued calls posted to the GUI thread, so a redraw
    // listener may wait for one. Never destroy it inside a queued call: any
    // wait of the GUI thread serves those, this sequencer's own included.
    // Destroying a sequencer on its own frame-loop thread (from a pass's
    // listeners or a redraw listener) is refused: a fatal message, not a
    // hang. Never destroy it while holding a lock from its own lockScene():
    // that lock would outlive the mutex it names.
    ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // The blank platform pointer shown while a default software cursor is set
    // (a 1 x 1 transparent image, hot spot (0, 0)). GUI thread only.
    static QCursor blankCursor();

    // any thread. The sequencer whose call is innermost on this thread: a
    // routed event, a pass (the loop's or runPass), requestFocus(),
    // setMouseCursor(), a timer's report. None outside every call of a
    // sequencer, and none once program code destroyed it within its call.
    // For what those calls reach and cannot be told (a widget's getCursor(),
    // asked while the routing follows the pointer): the call keeps the
    // sequencer alive, so use it there and keep it no longer.
    static const Sequencer* current() { return util::CallFrame<Sequencer>::innermostOwner(loopOwner); }

    // any thread. A weak handle for those that may outlive the sequencer. The
    // destructor first makes it answer none and waits until no pointer
    // locked from it is held, as a wait for the threads that hold one. So a
    // locked pointer keeps the sequencer whole while held: hold it for the
    // call at hand, never beyond it, and never while waiting for the scene
    // lock (the destructor may run under it, on the GUI thread, and waits
    // for the pointer: neither wait gives up). A removal made holding it
    // (removeRedrawListener(), say) waits for the listener's call as any
    // other: should that call wait in turn, through other threads, for this
    // sequencer's destruction, the removal made inside a listener's call on
    // that road gives up, and the holder's returns once the call has ended.
    // Never destroy the sequencer on a thread that holds such a pointer: a
    // fatal message, not a hang.
    SequencerHandle weakHandle() const { return handle_; }

    // The canvas widget to place in a window; none once its window deleted
    // it. GUI thread only.
    QWidget* getCanvas() const;
    QWidget* getParent() const { return owner_; }
    int32_t getWidth() const { return width_; }
    int32_t getHeight() const { return height_; }

    // ---- The frame loop.

    // any thread; waits for nothing. Starts the frame-loop thread unless a
    // loop has been started that no stop() has ended yet (one still running,
    // one that setRunning(false) or a failure ended, one that a stop() on
    // another thread is still waiting for): then it does nothing.
    void start();
    // any thread. False ends the loop after the pass in progress (and cuts
    // its sleep short); true does not start one.
    bool isRunning() const { return running_; }
    void setRunning(bool running);
    // any thread but the frame loop's (there it only ends the loop). Ends the
    // loop and waits for its thread: the loop running when it was called, not
    // one that a start() on another thread began meanwhile. On the GUI thread
    // it serves queued calls while it waits, as the destructor does. It may
    // run beside start() and stop() on other threads.
    void stop();

    // One pass of the loop into the caller's painter, reading the clock
    // (util::Clock::steadyTimeMillis) once: move-to-top, timers, repeat
    // ticks, the tree, the frame count and rate, the cursor. Takes the scene
    // lock. frame-loop thread, or any one thread while the loop is not running.
    // A failure of a node's drawing or a repeat tick's handler is thrown to
    // the caller; a failing timer listener is not, nor a failing mutator,
    // which its own update logs and ends. A node removed
    // or destroyed while the tree is drawn (by a mutator listener, say) is
    // missing from this picture; the nodes after it are drawn. By hand on the
    // GUI thread, program code of the pass may destroy the sequencer: the
    // pass ends there.
    void runPass(QPainter* context);

    // any thread. The lock that serialises the scene; hold it to change the
    // tree of a running sequencer.
    [[nodiscard]] std::unique_lock<detail::SceneMutex> lockScene() const
    {
        return std::unique_lock<detail::SceneMutex>(*sceneLock_);
    }

    // any thread. The getters wait for nothing; the setters take the scene
    // lock, except setSleepTime().
    Animation* getRoot() const;
    void setRoot(Animation* root);
    std::optional<QColor> getFillColor() const;
    // None draws each frame over the last but one.
    void setFillColor(const std::optional<QColor>& color);
    int32_t getSleepTime() const { return sleepTime_; }
    // Restarts the frame-rate count. 0 or less yields instead of sleeping.
    void setSleepTime(int32_t ms);
    bool isFpsShown() const { return fpsShown_; }
    void setFpsShown(bool shown) { fpsShown_ = shown; }
    // The frame rate shown for that many frames in that many ms, as a whole
    // number; out-of-range quotients (such as a frame in the starting
    // millisecond) saturate. any thread
    static int32_t frameRate(int64_t frames, int64_t elapsedMs);
    // The clock reading of the current (or last) pass.
    int64_t getUpdateTime() const;
    int64_t getFramesDrawn() const;

    // any thread. Raises a node that has a parent above its siblings at the
    // start of the next pass; a node that is no longer a child by then stays
    // out, and one destroyed by then is forgotten.
    void moveTopMost(Animation* node);

    // any thread. Timers are shared with the caller.
    int32_t getGfxTimerCount() const;
    std::shared_ptr<GfxTimer> getGfxTimer(int32_t index) const;
    // Ignores none and a registered timer; else sets its start time to now,
    // registers it and reports TIMER_STARTED on the caller's thread.
    void addGfxTimer(const std::shared_ptr<GfxTimer>& timer);
    // Ignores none and an unregistered timer; else removes it and reports
    // TIMER_STOPPED on the caller's thread. Once it returns, the timer's
    // listener is not called by a pass again: off the loop's thread it takes
    // the scene lock to wait for a pass in progress, and reports under it.
    void removeGfxTimer(const std::shared_ptr<GfxTimer>& timer);
    void removeGfxTimer(GfxTimer* timer);

    // any thread. The listener keeps its place; none and duplicates are
    // ignored. A removal waits for the listener's call in progress on the
    // loop (see Waits above).
    void addRedrawListener(RedrawListener* listener);
    // any thread. Waits for a call of the listener in progress on the loop
    // as util::ListenerList says; on the GUI thread it serves queued calls
    // meanwhile, so a redraw listener may wait for that thread.
    void removeRedrawListener(RedrawListener* listener);
    // Calls the listeners registered when it began, in order.
    void processRedrawEvent(const RedrawEvent& event);

    // any thread (the scene lock is taken). "Sequencer list:\n" and a line
    // per node in drawing order, invisible ones too, indented two blanks per
    // level (the root at 1).
    QString toString() const;

    // ---- Input routing and the software cursor (the scene lock is taken,
    // but not by the getters).

    // any thread.
    std::shared_ptr<MouseCursor> getMouseCursor() const;
    std::shared_ptr<MouseCursor> getDefaultCursor() const;
    // The cursor (none: the default one) becomes current, first moved to the
    // current one's place; a change reports CURSOR_CHANGED.
    void setMouseCursor(std::shared_ptr<MouseCursor> cursor);
    // Stores the default; with a cursor the platform pointer over the canvas
    // turns blank, with none it is the arrow again (a call queued to the GUI
    // thread off that thread, dropped if the sequencer is gone by then).
    void setDefaultCursor(std::shared_ptr<MouseCursor> cursor);
    void addMouseCursorListener(MouseCursorListener* listener);
    void removeMouseCursorListener(MouseCursorListener* listener);
    void processMouseCursorEvent(const MouseCursorEvent& event);

    // any thread. None once the node has been destroyed. A node removed from
    // the tree stays the owner (or under the pointer) until the next focus
    // change (or pointer move).
    Animation* getFocusOwner() const;
    Animation* getMouseOver() const;
    // The owner gets FOCUS_LOST, the node FOCUS_GAINED; a pending forward
    // target then takes the focus from the node (which gets FOCUS_LOST).
    void requestFocus(Animation* node);
    // The next focus change hands the focus to this node instead; none clears it.
    void forwardFocusTo(Animation* node);
    // Whether the canvas has the keyboard focus, as the application says.
    bool isFocused() const { return focused_; }
    void setFocused(bool focused) { focused_ = focused; }
    int32_t getMouseTickDelay() const { return mouseTickDelay_; }
    // Values below MINIMUM_MOUSE_TICK_DELAY become it.
    void setMouseTickDelay(int32_t ms);

    // The topmost visible, focusable or clickable node whose rectangle,
    // edges included, holds the canvas point; none without one. any thread
    // (it walks the tree under the scene lock).
    Animation* hitTest(int32_t x, int32_t y) const;

    // The canvas's entry points, in the toolkit's events (canvas positions).
    // GUI thread. A failure of a handler or listener is caught here and
    // logged; it never reaches the window toolkit.
    void keyPressed(KeyEvent& event);
    void keyReleased(KeyEvent& event);
    void keyTyped(KeyEvent& event);
    void focusGained(FocusEvent& event);
    void focusLost(FocusEvent& event);
    void mousePressed(MouseEvent& event);
    void mouseReleased(MouseEvent& event);
    void mouseClicked(MouseEvent& event);
    void mouseEntered(MouseEvent& event);
    void mouseExited(MouseEvent& event);
    void mouseMoved(MouseEvent& event);
    void mouseDragged(MouseEvent& event);
    void mouseWheelMoved(MouseEvent& event);

private:
    friend class detail::SequencerCanvas;

    void loop();
    // The scene lock for the loop: none once the loop is told to end while
    // it waits, since whoever ends it may hold the lock.
    std::unique_lock<detail::SceneMutex> lockSceneWhileRunning();
    bool onLoopThread() const;
    // The pass's sleep or yield; an interruption by setRunning(false) ends it early.
    void pause();
    // Swaps the back and front images and asks the canvas to show the front.
    void presentFrame();
    // GUI thread: the canvas draws the front image.
    void paintShownFrame(QPainter& painter);
    // GUI thread: the canvas is being destroyed by its window.
    void canvasGone();
    // Asks the canvas to set the platform pointer for the default cursor.
    void applyPlatformCursor();

    void moveQueuedToTop();
    void runTimers(int64_t now);
    bool isRegistered(const std::shared_ptr<GfxTimer>& timer) const;
    void sendRepeatTicks(int64_t now);
    // runPass.
    void drawPass(QPainter* context);
    void drawTree(QPainter* context, int64_t now);
    void drawFrameRate(QPainter* context, int64_t now);

    // Takes the scene lock through its own handle and runs `body` as a call
    // of this sequencer's (util::CallFrame): program code that body runs may
    // destroy the sequencer on the GUI thread, and then neither body (which
    // asks destroyedWithin() after each such call) nor this touches it again.
    // `queue`, when given, counts the wait for the lock: routed events go
    // ahead of the frame loop.
    template <typename Body>
    void underScene(Body&& body, std::atomic<int>* queue = nullptr) const;
    // Whether program code called by the innermost call of the sequencer on
    // this thread destroyed it; reads only the pointer's value.
    static bool destroyedWithin(const Sequencer* sequencer)
    {
        return util::CallFrame<Sequencer>::goneWithin(sequencer);
    }
    // A routed event: under the scene, catching what its handlers throw.
    template <typename Route>
    void route(const char* what, Route&& body);
    void removeGfxTimerLocked(GfxTimer* timer);
    // Shifts the event into the node's coordinates and delivers it.
    void deliverMouse(Animation* node, MouseEvent& event);
    // To the topmost node under the pointer, which becomes the one it is over.
    void deliverToNodeUnder(MouseEvent& event);
    // To the focus owner, when there is one.
    void deliverKey(KeyEvent& event);
    // To the node, when it still lives.
    void sendFocus(const AnimationRef& node, int32_t id);
    // The focus moves to the node (pressed or requested), or to a pending
    // forward target instead. Handlers may destroy any of them on the way.
    void changeFocus(const AnimationRef& node);
    // Steps shared by moves and drags: the node's cursor (or the default
    // one) becomes current without a report, at the event's canvas position.
    void followPointer(Animation* node, const MouseEvent& event);
    void crossOver(const AnimationRef& node, const MouseEvent& shifted);
    // Under the scene lock: the node under the pointer changes.
    void setMouseOver(const AnimationRef& node);
    void setMouseCursorLocked(std::shared_ptr<MouseCursor> cursor);

    const int32_t width_;
    const int32_t height_;
    QWidget* const owner_;
    // Set on the GUI thread; none once deleted by its window. Read by the loop.
    std::atomic<detail::SequencerCanvas*> canvas_{nullptr};

    // Starting and stopping: the loop's thread, its serial and its end change
    // only under loopLock_, which is held for that bookkeeping alone, never
    // while waiting for the loop or calling out.
    std::mutex loopLock_;
    std::thread thread_;
    // Set by the loop in thread_ at its end; one per loop, so a stop knows
    // whether the thread it finds is the loop it waited for.
    std::shared_ptr<util::Latch> loopEnded_;
    // The loop's own thread while it runs (it notes and clears it itself).
    std::atomic<std::thread::id> loopId_{};
    std::atomic<bool> running_{false};
    std::mutex pauseLock_;
    std::condition_variable pauseWake_;
    // Routed events waiting for the scene lock; the loop lets them in first.
    std::atomic<int> inputWaiting_{0};

    // The scene: the tree and the routing state. Recursive, so
    // that handlers called under it may call the sequencer again; shared, so
    // that a route whose handler destroyed the sequencer can still let it go.
    const std::shared_ptr<detail::SceneMutex> sceneLock_ = std::make_shared<detail::SceneMutex>();
    // The fields below that getters answer, but for the atomic counts, are
    // written under the scene lock and this one as well, and read by getters
    // under this one alone (the scene's holder reads them freely): a getter
    // never waits for the scene, whose holder may be waiting for the getter's
    // caller (a routed handler that stops the loop while a redraw listener
    // reads, say). Held for a copy only.
    mutable std::mutex stateLock_;
    AnimationRef root_;
    std::optional<QColor> fillColor_;
    // The frame-rate count, read and restarted without the scene lock.
    std::atomic<int64_t> startTime_{0};
    std::atomic<int64_t> updateTime_{0};
    std::atomic<int64_t> framesDrawn_{0};
    std::shared_ptr<MouseCursor> mouseCursor_;
    std::shared_ptr<MouseCursor> defaultCursor_;
    AnimationRef mouseOver_;
    AnimationRef focusOwner_;
    AnimationRef focusForward_;
    int32_t mousePressX_ = 0;
    int32_t mousePressY_ = 0;
    bool leftPressed_ = false;
    bool middlePressed_ = false;
    bool rightPressed_ = false;
    int64_t mouseUpdateTime_ = 0;

    std::atomic<int32_t> sleepTime_{0};
    std::atomic<bool> fpsShown_{false};
    std::atomic<bool> focused_{false};
    std::atomic<int32_t> mouseTickDelay_{DEFAULT_MOUSE_TICK_DELAY};

    mutable std::mutex timersLock_;
    std::vector<std::shared_ptr<GfxTimer>> gfxTimers_;
    std::mutex transformsLock_;
    std::deque<AnimationRef> transforms_;
    util::ListenerList<RedrawListener> redrawListeners_;
    util::ListenerList<MouseCursorListener> mouseCursorListeners_;
    const RedrawEvent redrawEvent_;

    // The two page buffers: the loop draws into back_, the canvas shows front_.
    QImage back_;
    std::mutex frameLock_;
    QImage front_;

    // The weak handle handed out; the destructor closes it.
    const SequencerHandle handle_{this};

    // The sequencer whose frame loop runs on this thread, if any: current()
    // outside every call there, as a pass reaches its nodes. It is never
    // destroyed on its own loop's thread.
    static inline thread_local const Sequencer* loopOwner = nullptr;
};

template <typename Body>
void Sequencer::underScene(Body&& body, std::atomic<int>* queue) const
{
    // Held here, not reached through the sequencer, which body may destroy.
    const std::shared_ptr<detail::SceneMutex> lock = sceneLock_;
    const util::CallFrame<Sequencer> frame(this);
    if (queue != nullptr)
        ++*queue;
    std::unique_lock scene(*lock);
    // On the GUI thread the wait serves queued calls: none may destroy the
    // sequencer, but should one, nothing of it is touched.
    if (frame.gone())
        return;
    if (queue != nullptr)
        --*queue;
    body();
}

} // namespace libs::kelvo::gfx
